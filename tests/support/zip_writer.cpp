/*
 * Turns a list of entries into the bytes of one zip archive, held in memory. make_zip packs each
 * given entry, appends its local header and payload to the output, and gathers the
 * central-directory records in a second buffer that follows the last payload. Offsets come from
 * the output's current size, so the order of the appends decides what the records point at.
 */
#include "support/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace tarnix::testing {

namespace {

// Appends the low `width` bytes of value, lowest first, as zip fields need: put(out, 0x0800, 2)
// adds 00 08. Higher bytes are dropped silently.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Packed {
  std::string compressed;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

Packed pack(const ZipEntry& entry) {
  Packed packed;
  if (!entry.deflate && entry.zeros == 0) {
    packed.compressed = entry.data;
    packed.size = entry.data.size();
    packed.crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                         static_cast<uInt>(entry.data.size())));
    return packed;
  }
  // Negative window bits give a raw deflate stream, since zip stores no zlib header or trailer
  // around it.
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate");
  std::string chunk = entry.zeros ? std::string(1 << 20, '\0') : entry.data;
  std::uint64_t left = entry.zeros ? entry.zeros : entry.data.size();
  uLong crc = crc32(0, nullptr, 0);
  char out[1 << 16];
  // The body runs once even when `left` is 0, so a deflated empty entry still gets a finished
  // stream. A `zeros` of 2621440 takes three rounds: 1048576, 1048576 and 524288 bytes.
  do {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    left -= n;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(n));
    packed.size += n;
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may hold more, so it is called again until some room is
    // left over.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      packed.compressed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  packed.crc = static_cast<std::uint32_t>(crc);
  return packed;
}

}  // namespace

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries, std::size_t copies) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> central;
  std::vector<ZipEntry> all = entries;
  for (std::size_t i = 0; i < copies && !entries.empty(); ++i) {
    all.push_back(entries.front());
    all.back().name = "copy" + std::to_string(i);
  }
  std::uint64_t first_offset = 0;
  Packed first;
  for (std::size_t index = 0; index < all.size(); ++index) {
    const auto& entry = all[index];
    const bool copy = index >= entries.size();
    // Copies reuse the first entry's packed data, so their checksum and sizes match the payload
    // they point at.
    const Packed packed = copy ? first : pack(entry);
    if (index == 0) first = packed;
    const std::uint64_t offset = copy ? first_offset : out.size();
    // A declared size changes only the uncompressed size field; the compressed size stays the real
    // payload length.
    const std::uint32_t size =
        entry.declared_size.value_or(static_cast<std::uint32_t>(packed.size));
    const std::uint16_t method = (entry.deflate || entry.zeros) ? 8 : 0;
    // Bit 0 only claims encryption, as the payload is written unchanged. 0x800 marks the name as
    // UTF-8.
    const std::uint16_t flags = static_cast<std::uint16_t>((entry.encrypted ? 1 : 0) | 0x800);
    const auto header = [&](std::vector<std::uint8_t>& to, bool in_central) {
      put(to, in_central ? 0x02014b50 : 0x04034b50, 4);
      if (in_central) put(to, entry.unix_mode ? 0x031E : 0x0014, 2);  // made by
      put(to, 20, 2);                                                 // needed
      put(to, flags, 2);
      put(to, method, 2);
      put(to, 0, 4);  // time and date
      put(to, packed.crc, 4);
      put(to, packed.compressed.size(), 4);
      put(to, size, 4);
      put(to, entry.name.size(), 2);
      put(to, 0, 2);  // extra
      if (in_central) {
        put(to, 0, 2);  // comment
        put(to, 0, 2);  // disk
        put(to, 0, 2);  // internal attributes
        // A link's mode 0120777 is 0xA1FF, which becomes 0xA1FF0000 here.
        put(to, static_cast<std::uint64_t>(entry.unix_mode) << 16, 4);
        put(to, offset, 4);
      }
      to.insert(to.end(), entry.name.begin(), entry.name.end());
    };
    if (!copy) {
      header(out, false);
      out.insert(out.end(), packed.compressed.begin(), packed.compressed.end());
    }
    header(central, true);
  }
  const std::uint64_t central_offset = out.size();
  out.insert(out.end(), central.begin(), central.end());
  const std::uint64_t count = all.size();
  const bool zip64 = count > 0xFFFF;
  if (zip64) {
    const std::uint64_t record = out.size();
    put(out, 0x06064b50, 4);
    // Bytes that follow this field in the record: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, count, 8);
    put(out, count, 8);
    put(out, central.size(), 8);
    put(out, central_offset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, record, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  // 0xFFFF sends the reader to the zip64 record for the real count.
  put(out, zip64 ? 0xFFFF : count, 2);
  put(out, zip64 ? 0xFFFF : count, 2);
  put(out, central.size(), 4);
  put(out, central_offset, 4);
  put(out, 0, 2);
  return out;
}

}  // namespace tarnix::testing
