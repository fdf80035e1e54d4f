#include "options.h"

#include "utf8.h"

std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args) {
  Options o;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      o.logs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::optional<std::string>* target = nullptr;
    if (name == "--timezone") target = &o.timezone;
    if (name == "--language") target = &o.language;
    if (name == "--since") target = &o.since;
    if (name == "--until") target = &o.until;
    if (name == "--plot") target = &o.plot;
    if (target != nullptr) {
      if (equals != std::string::npos) {
        *target = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        *target = args[++i];
      } else {
        return std::unexpected(name + " needs a value");
      }
      continue;
    }
    bool* flag = nullptr;
    if (arg == "--json") flag = &o.json;
    if (arg == "--csv") flag = &o.csv;
    if (arg == "--csv-bom") flag = &o.csvBom;
    if (arg == "--help" || arg == "-h") flag = &o.help;
    if (arg == "--version") flag = &o.version;
    if (flag == nullptr) return std::unexpected("unknown option '" + escapeInvalidUtf8(arg) + "'");
    *flag = true;
  }
  o.csv = o.csv || o.csvBom;
  if (o.json && o.csv) {
    return std::unexpected(std::string("--json and ") + (o.csvBom ? "--csv-bom" : "--csv") +
                           " cannot be given together");
  }
  if (o.language && *o.language != "zh-CN" && *o.language != "en-US") {
    return std::unexpected("--language must be zh-CN or en-US, not '" + escapeInvalidUtf8(*o.language) + "'");
  }
  if (o.plot && o.plot->empty()) return std::unexpected("--plot needs a file name");
  return o;
}
