// Whether the test runs under valgrind, where code runs tens of times
// slower: tests that give code a time limit give it more there.
#ifndef TESTSUPPORT_VALGRIND_H
#define TESTSUPPORT_VALGRIND_H

namespace testsupport {

bool under_valgrind();

// ms, or ms * factor under valgrind.
inline long scaled_ms(long ms, long factor = 15) { return under_valgrind() ? ms * factor : ms; }

}  // namespace testsupport

#endif
