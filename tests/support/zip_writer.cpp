#include "support/zip_writer.hpp"

#include <stdexcept>

#include <zlib.h>

namespace zerkavo::testing {

namespace {

void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

std::uint32_t get16(const std::string& in, std::size_t at) {
  return static_cast<unsigned char>(in[at]) | (static_cast<unsigned char>(in[at + 1]) << 8);
}

std::uint32_t get32(const std::string& in, std::size_t at) { return get16(in, at) | (get16(in, at + 2) << 16); }

std::string raw_deflate(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::uint32_t crc32_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string zip_extra_field(std::uint16_t id, const std::string& payload) {
  std::string out;
  put16(out, id);
  put16(out, static_cast<std::uint32_t>(payload.size()));
  return out + payload;
}

std::string aes_field(std::uint16_t version, std::uint8_t strength, std::uint16_t method) {
  std::string payload;
  put16(payload, version);
  payload += "AE";
  payload.push_back(static_cast<char>(strength));
  put16(payload, method);
  return zip_extra_field(0x9901, payload);
}

std::string unicode_path_field(const std::string& raw_name, const std::string& utf8_name) {
  std::string payload(1, '\x01');
  put32(payload, crc32_of(raw_name));
  return zip_extra_field(0x7075, payload + utf8_name);
}

std::string build_zip(const std::vector<ZipEntrySpec>& entries, std::uint32_t base) {
  std::string out;
  std::string central;
  for (const auto& entry : entries) {
    std::string stored = entry.method == 8 ? raw_deflate(entry.data) : entry.data;
    std::uint32_t crc = entry.crc32.value_or(crc32_of(entry.data));
    std::uint32_t offset = base + static_cast<std::uint32_t>(out.size());

    auto common = [&](std::string& header, const std::string& extra) {
      put16(header, 20);  // version needed
      put16(header, entry.flags);
      put16(header, entry.method);
      put16(header, 0);       // time
      put16(header, 0x5821);  // date: 2024-01-01
      put32(header, crc);
      put32(header, entry.compressed_size.value_or(static_cast<std::uint32_t>(stored.size())));
      put32(header, entry.uncompressed_size.value_or(static_cast<std::uint32_t>(entry.data.size())));
      put16(header, static_cast<std::uint32_t>(entry.name.size()));
      put16(header, static_cast<std::uint32_t>(extra.size()));
    };

    out += "PK\x03\x04";
    common(out, entry.local_extra);
    out += entry.name + entry.local_extra + stored + entry.after_data;

    central += "PK\x01\x02";
    put16(central, entry.made_by);
    common(central, entry.central_extra);
    put16(central, static_cast<std::uint32_t>(entry.central_comment.size()));
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, entry.external_attributes);
    put32(central, offset);
    central += entry.name + entry.central_extra + entry.central_comment;
  }
  std::uint32_t central_offset = base + static_cast<std::uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string with_comment(std::string archive, const std::string& comment) {
  put_le(archive, archive.size() - 2, static_cast<std::uint32_t>(comment.size()), 2);
  return archive + comment;
}

std::size_t central_record_offset(const std::string& archive, std::size_t index) {
  std::size_t eocd = archive.rfind("PK\x05\x06");
  std::size_t record = get32(archive, eocd + 16);
  for (std::size_t i = 0; i < index; ++i) {
    record += 46 + get16(archive, record + 28) + get16(archive, record + 30) + get16(archive, record + 32);
  }
  return record;
}

std::size_t local_header_offset(const std::string& archive, std::size_t index) {
  return get32(archive, central_record_offset(archive, index) + 42);
}

void put_le(std::string& archive, std::size_t at, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) archive[at + i] = static_cast<char>(value >> (8 * i));
}

std::size_t entry_data_offset(const std::string& archive, std::size_t index) {
  std::size_t header = local_header_offset(archive, index);
  return header + 30 + get16(archive, header + 26) + get16(archive, header + 28);
}

}  // namespace zerkavo::testing
