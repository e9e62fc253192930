// records_fuzzer - every record reader on arbitrary bytes, then every writer
// on whatever was read, and that writer's output read back. A reader may
// refuse (a failed Result); it must never crash, hang or read outside the
// bytes. What a writer accepts, its reader must read back to the same
// minutiae count; to_t9w of anything read must give a template that reads
// back as T9W.
//
// Input: format byte (mod 7: detect, iso2005, iso2011, ansi2004, ansi2009,
// xyt, t9w), view byte (signed), width (2, signed), height (2, signed), ppi
// (2, signed), flags byte (bit 0 m1, bit 1 2-degree units), then the record.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "r7q/records.h"

namespace {

using r7q::Format;

void ReadBack(const std::vector<unsigned char>& bytes, Format format, const r7q::Record& source,
              const r7q::WriteOptions& w) {
  r7q::ReadOptions o;
  o.format = format;
  // .xyt needs a size; a record that states none is bounded by the format.
  o.width = source.width > 0 ? source.width : 1000001;
  o.height = source.height > 0 ? source.height : 1000001;
  if (format == Format::t9w) o.width = o.height = 0;
  o.xyt_convention = w.xyt_convention;
  o.xyt_two_degree_units = w.xyt_two_degree_units;
  const r7q::Result<r7q::Record> back = r7q::read_record(bytes.data(), bytes.size(), o);
  if (!back.ok() || back->minutiae.size() != source.minutiae.size()) __builtin_trap();
  if (format != Format::t9w && format != Format::xyt &&
      r7q::detect_format(bytes.data(), bytes.size()) != format)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  r7q_fuzz::Reader in(data, size);
  r7q::ReadOptions options;
  options.format = static_cast<Format>(in.U8() % 7);
  options.view = static_cast<std::int8_t>(in.U8());
  options.width = in.S16();
  options.height = in.S16();
  options.ppi = in.S16();
  const unsigned flags = in.U8();
  options.xyt_convention = (flags & 1) ? r7q::XytConvention::m1 : r7q::XytConvention::nist;
  options.xyt_two_degree_units = (flags & 2) != 0;
  // The record alone in its own allocation, so that ASan sees any read past it.
  r7q_fuzz::Block record = r7q_fuzz::MakeBlock(in.remaining());
  if (in.remaining()) std::memcpy(record.data(), in.rest(), in.remaining());

  r7q::detect_format(record.data(), record.size);
  const r7q::Result<r7q::Record> read = r7q::read_record(record.data(), record.size, options);
  if (!read.ok()) {
    if (read.reason().empty()) __builtin_trap();
    return 0;
  }
  const r7q::Record& r = read.value();
  for (Format f : {Format::iso2005, Format::iso2011, Format::ansi2004, Format::ansi2009, Format::xyt}) {
    r7q::WriteOptions w;
    w.xyt_convention = options.xyt_convention;
    w.xyt_two_degree_units = options.xyt_two_degree_units;
    w.ansi2009_amendment1 = (flags & 4) != 0;
    const r7q::Result<std::vector<unsigned char>> written = r7q::write_record(r, f, w);
    if (written.ok()) ReadBack(written.value(), f, r, w);
  }
  const r7q::Result<r7q::T9WTemplate> t9w = r7q::to_t9w(r);
  if (t9w.ok()) {
    r7q::Record at500 = r;
    at500.width = t9w->width;
    at500.height = t9w->height;
    ReadBack(t9w->bytes, Format::t9w, at500, r7q::WriteOptions{});
  }
  return 0;
}
