#include "embedded_zones.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" const unsigned char ntpmeter_zones_begin[];
extern "C" const unsigned char ntpmeter_zones_end[];

namespace {

struct Entry {
  char type = 0;  // '0' a file, '2' a link
  std::string data;  // a file's bytes, or a link's target
};

// Inflates the archive as it goes and stops at `name`: only that entry is
// ever held, not the whole database.
std::optional<Entry> findEntry(std::string_view name) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  std::unique_ptr<z_stream, decltype(&inflateEnd)> owner(&z, inflateEnd);
  z.next_in = const_cast<Bytef*>(ntpmeter_zones_begin);
  z.avail_in = static_cast<uInt>(ntpmeter_zones_end - ntpmeter_zones_begin);
  bool ended = false;
  const auto read = [&](char* out, size_t size) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(size);
    while (z.avail_out > 0 && !ended) {
      const int status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_STREAM_END) ended = true;
      if (status != Z_OK && status != Z_STREAM_END) return false;
    }
    return z.avail_out == 0;
  };
  const auto octal = [](const char* field, size_t width) {
    size_t v = 0;
    for (size_t i = 0; i < width && field[i] >= '0' && field[i] <= '7'; ++i) v = v * 8 + static_cast<size_t>(field[i] - '0');
    return v;
  };
  char header[512];
  std::vector<char> skip(512);
  std::string longName;
  while (read(header, sizeof header)) {
    if (header[0] == '\0') return std::nullopt;  // the end-of-archive blocks
    const size_t size = octal(header + 124, 12);
    const size_t padded = (size + 511) / 512 * 512;
    std::string entryName = longName.empty() ? std::string(header, strnlen(header, 100)) : longName;
    longName.clear();
    const char type = header[156];
    std::string data(padded, '\0');
    if (padded > 0 && !read(data.data(), padded)) return std::nullopt;
    data.resize(size);
    if (type == 'L') {  // a GNU long name for the next entry
      longName = data.substr(0, strnlen(data.c_str(), data.size()));
      continue;
    }
    if (entryName != name) continue;
    if (type == '2') return Entry{'2', std::string(header + 157, strnlen(header + 157, 100))};
    if (type == '0' || type == '\0') return Entry{'0', std::move(data)};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> embeddedZoneFile(std::string_view requested) {
  std::string name(requested);
  // Links in the zone database are relative ("../America/New_York") and few deep.
  for (int hops = 0; hops < 8; ++hops) {
    auto entry = findEntry(name);
    if (!entry) return std::nullopt;
    if (entry->type == '0') return std::move(entry->data);
    std::string folder = name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/'));
    std::string target = entry->data;
    while (target.starts_with("../")) {
      target.erase(0, 3);
      const size_t slash = folder.rfind('/');
      folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    }
    if (target.starts_with("./")) target.erase(0, 2);
    name = folder.empty() ? target : folder + "/" + target;
  }
  return std::nullopt;
}
