// import_fuzzer - the tool's minutiae importers (ISO 19794-2:2005, ANSI
// 378-2004, .xyt text) on arbitrary bytes, then the T9W writer and checker
// on whatever was imported. A malformed record must be refused with an
// ImportError; any other exception, crash or hang is a fault.
//
// Input: format byte (mod 4: detect, ISO, ANSI, .xyt), view byte (signed),
// .xyt width (2, signed), height (2, signed), ppi (2, signed), convention
// byte, then the record.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "minutiae_import.h"
#include "t9w_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  r7q_fuzz::Reader in(data, size);
  r7q_tool::ImportOptions options;
  options.format = static_cast<r7q_tool::MinutiaeFormat>(in.U8() % 4);
  options.view = static_cast<std::int8_t>(in.U8());
  options.xytWidth = in.S16();
  options.xytHeight = in.S16();
  options.xytPpi = in.S16();
  options.xytConvention = (in.U8() & 1) ? r7q_tool::XytConvention::kM1 : r7q_tool::XytConvention::kNist;
  r7q_fuzz::Block record = r7q_fuzz::MakeBlock(in.remaining());
  if (in.remaining()) std::memcpy(record.data(), in.rest(), in.remaining());

  r7q_tool::DetectFormat(record.data(), record.size);
  std::string error;
  r7q_tool::T9WInfo info;
  r7q_tool::CheckT9W(record.data(), record.size, &info, &error);
  try {
    r7q_tool::ImportedRecord imported = r7q_tool::ImportMinutiae(record.data(), record.size, options);
    const std::vector<unsigned char> t9w = r7q_tool::WriteT9W(imported.print);
    // What the writer makes, the checker accepts.
    if (!r7q_tool::CheckT9W(t9w.data(), t9w.size(), &info, &error)) __builtin_trap();
  } catch (const r7q_tool::ImportError&) {
  }
  return 0;
}
