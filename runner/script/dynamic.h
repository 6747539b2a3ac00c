// Postman's dynamic variables ({{$guid}}, {{$randomEmail}}...): every name
// that newman 6 knows, each a value of the same shape as newman's. One
// generator serves the run's substitution and the scripts' replaceIn().
#ifndef APICLIENT_RUNNER_DYNAMIC_H
#define APICLIENT_RUNNER_DYNAMIC_H

#include <random>
#include <string>
#include <vector>

namespace runner {

// A fresh value of the dynamic variable name ("$guid"); false for a name
// that newman does not know.
bool dynamic_value(const std::string &name, std::mt19937_64 &rng, std::string &out);

// Every name dynamic_value() knows, in newman's order.
const std::vector<std::string> &dynamic_names();

// A UUID version 4 in its text form.
std::string random_uuid(std::mt19937_64 &rng);

}  // namespace runner

#endif
