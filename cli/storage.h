// Where the command-line host keeps its history: the storage directory and
// the history file in it.
#ifndef APICLIENT_CLI_STORAGE_H
#define APICLIENT_CLI_STORAGE_H

#include <string>

namespace cli {

// Where history lives: --storage when given, else $XDG_DATA_HOME/apiclient
// (an absolute XDG_DATA_HOME only), else $HOME/.local/share/apiclient; ""
// when none of them can be formed.
std::string storage_dir(const std::string &option);

// The storage directory for a command that records history, made ready:
// a directory named by --storage is created when missing, its last folder
// only (a missing parent is Failure(kExitInput), so that a typo makes no
// tree of folders), saying so on standard error; the default directory is
// created whole. "" when there is none.
std::string prepare_storage(const std::string &option);

// Path of the history file in a storage directory.
std::string history_path(const std::string &storage);
// "" when the history file in storage is absent or a JSON array, else the
// reason it is not a history file.
std::string check_history_file(const std::string &storage);

}  // namespace cli

#endif
