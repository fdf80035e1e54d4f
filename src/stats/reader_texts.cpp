#include "reader_texts.h"

#include "catalogue.h"
#include "utf8.h"

std::string unreadableLog(Language l, const LogProblem& problem) {
  const std::string path = escapeInvalidUtf8(problem.path), cause = escapeInvalidUtf8(problem.cause);
  return fillFormat(l == Language::Chinese ? "无法读取日志 %s: %s" : "%s: %s", {path, cause});
}

std::string unreadableSettings(Language l, std::string_view problem) {
  const std::string text = escapeInvalidUtf8(problem);
  return l == Language::Chinese ? fillFormat("无法读取配置: %s", {text}) : text;
}

std::string noMeasurement(Language l, std::string_view log, const std::optional<std::string>& server) {
  const std::string path = escapeInvalidUtf8(log);
  if (!server) return fillFormat(l == Language::Chinese ? "日志 %s 中没有测量记录" : "no measurement in %s", {path});
  const std::string name = escapeInvalidUtf8(*server);
  return l == Language::Chinese ? fillFormat("日志 %s 中没有 %s 的测量记录", {path, name})
                                : fillFormat("no measurement of %s in %s", {name, path});
}

std::string compressedLog(Language l, std::string_view log) {
  const std::string path = escapeInvalidUtf8(log);
  return fillFormat(l == Language::Chinese ? "%s 是压缩的日志: --follow 只读取未压缩的日志"
                                           : "%s: --follow reads a plain log, not a compressed one",
                    {path});
}

std::string windowProblemText(Language l, const WindowProblem& problem, const std::optional<std::string>& server) {
  return problem.unreadable ? unreadableLog(l, *problem.unreadable) : noMeasurement(l, problem.log, server);
}
