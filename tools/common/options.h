// Options as data: one row per option (its name, the kind of value it takes, the commands that take it,
// where its value goes, its help line), from which a tool's parsing and its help text follow.
#ifndef NVX_TOOLS_COMMON_OPTIONS_H
#define NVX_TOOLS_COMMON_OPTIONS_H

#include <functional>
#include <string>
#include <vector>

namespace tool {

enum class ValueKind {
  kFlag,    // no value: --json
  kText,    // any text: --accounts FILE
  kNumber,  // a decimal number within [low, high]: --port N
  // A secret, taken in three forms: NAME-file FILE (its first line; FILE "-" is standard input),
  // NAME-stdin (one line of standard input) and NAME TEXT (on the command line, where every user of the
  // machine sees it: the tool warns). OptionValue::form says which; the row's take reads the secret.
  kSecret,
};

enum class SecretForm { kArgument, kFile, kStdin };

// What an option's row hands to the place its value goes: the text as given, and for kNumber the number.
struct OptionValue {
  std::string text;
  long long number = 0;
  SecretForm form = SecretForm::kArgument;  // kSecret: the form given (kFile: text is FILE)
};

template <typename Target>
struct OptionRow {
  const char *name;       // "--port"
  ValueKind kind;
  const char *valueName;  // shown in the help: "N", "FILE"; "" for a flag
  const char *help;       // one line
  // Stores the value; returns false with *error set for a value of the right kind that is still wrong.
  std::function<bool(Target *target, const OptionValue &value, std::string *error)> take;
  long long low = 0;               // kNumber: the accepted range
  long long high = 0;
  const char *commands = nullptr;  // the commands that take it, separated by blanks; nullptr: all
  const char *environment = nullptr;  // kSecret: the variables read when it is not given, for the help
};

// Rows' "take" for the common cases: a member set to the text, to the number, or to true; a list member
// appended to.
template <typename Target>
auto Store(std::string Target::*member) {
  return [member](Target *t, const OptionValue &v, std::string *) { t->*member = v.text; return true; };
}
template <typename Target, typename Number,
          typename = std::enable_if_t<std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>>>
auto Store(Number Target::*member) {
  return [member](Target *t, const OptionValue &v, std::string *) {
    t->*member = static_cast<Number>(v.number);
    return true;
  };
}
template <typename Target>
auto Store(bool Target::*member) {
  return [member](Target *t, const OptionValue &, std::string *) { t->*member = true; return true; };
}
template <typename Target>
auto Append(std::vector<std::string> Target::*member) {
  return [member](Target *t, const OptionValue &v, std::string *) { (t->*member).push_back(v.text); return true; };
}

// Reads a whole decimal number (an optional '-', digits, nothing else) within [low, high].
bool ReadNumber(const std::string &text, long long low, long long high, long long *number);

// True when the blank-separated list `commands` (nullptr: every command) names `command`.
bool CommandTakes(const char *commands, const std::string &command);

// "  --port N                the listening port\n" for each row that `command` takes ("" : every row).
template <typename Target>
std::string FormatOptionHelp(const std::vector<OptionRow<Target>> &rows, const std::string &command = "");

// Reads args against rows: "--name value" and "--name=value"; "--" ends the options. What is not an
// option goes to *operands. False with *error naming the option or value at fault (the tool exits 2).
// With a command, an option whose row does not list it is refused.
template <typename Target>
bool ParseOptions(const std::vector<OptionRow<Target>> &rows, const std::vector<std::string> &args, Target *target,
                  std::vector<std::string> *operands, std::string *error, const std::string &command = "");

// The formatting of one help line, shared by every row type.
std::string OptionHelpLine(const char *name, const char *valueName, const char *help);
// A secret's forms in one list: "--password-file FILE, --password-stdin, NVX_PASSWORD, --password TEXT".
std::string SecretForms(const char *name, const char *environment);

// The first line of a secret file (line end removed; "-" reads standard input); false when it cannot be
// read. The first line of standard input likewise.
bool ReadSecretFile(const std::string &path, std::string *secret);
bool ReadSecretLine(std::string *secret);

// The warning for a secret given on the command line.
std::string SecretArgumentWarning(const char *name);

// The messages of ParseOptions, shared by every row type.
std::string UnknownOptionError(const std::string &arg);
std::string NotForCommandError(const char *name, const std::string &command);
std::string MissingValueError(const char *name, const char *valueName);
std::string FlagValueError(const char *name);
std::string NumberRangeError(const char *name, long long low, long long high, const std::string &text);

template <typename Target>
std::string FormatOptionHelp(const std::vector<OptionRow<Target>> &rows, const std::string &command) {
  std::string text;
  for (const OptionRow<Target> &row : rows) {
    if (!command.empty() && !CommandTakes(row.commands, command)) continue;
    text += row.kind == ValueKind::kSecret
                ? OptionHelpLine(SecretForms(row.name, row.environment).c_str(), "", row.help)
                : OptionHelpLine(row.name, row.valueName, row.help);
  }
  return text;
}

template <typename Target>
bool ParseOptions(const std::vector<OptionRow<Target>> &rows, const std::vector<std::string> &args, Target *target,
                  std::vector<std::string> *operands, std::string *error, const std::string &command) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--") {
      operands->insert(operands->end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return true;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      operands->push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionRow<Target> *row = nullptr;
    OptionValue value;
    for (const OptionRow<Target> &candidate : rows) {
      if (name == candidate.name) row = &candidate;
    }
    // A secret's other forms: NAME-file FILE and NAME-stdin.
    for (const OptionRow<Target> &candidate : rows) {
      if (row != nullptr || candidate.kind != ValueKind::kSecret) continue;
      if (name == std::string(candidate.name) + "-file") value.form = SecretForm::kFile;
      else if (name == std::string(candidate.name) + "-stdin") value.form = SecretForm::kStdin;
      else continue;
      row = &candidate;
    }
    if (row == nullptr) {
      *error = UnknownOptionError(name);
      return false;
    }
    if (!command.empty() && !CommandTakes(row->commands, command)) {
      *error = NotForCommandError(row->name, command);
      return false;
    }
    if (row->kind == ValueKind::kFlag || value.form == SecretForm::kStdin) {
      if (equals != std::string::npos) {
        *error = FlagValueError(name.c_str());
        return false;
      }
    } else if (equals != std::string::npos) {
      value.text = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value.text = args[++i];
    } else {
      *error = MissingValueError(name.c_str(), value.form == SecretForm::kFile ? "FILE" : row->valueName);
      return false;
    }
    if (row->kind == ValueKind::kNumber && !ReadNumber(value.text, row->low, row->high, &value.number)) {
      *error = NumberRangeError(row->name, row->low, row->high, value.text);
      return false;
    }
    if (!row->take(target, value, error)) return false;
  }
  return true;
}

}  // namespace tool

#endif  // NVX_TOOLS_COMMON_OPTIONS_H
