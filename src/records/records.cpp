// records.cpp - the entry points of r7q/records.h: dispatch to the reader
// or writer of each format version, and the only place where the internal
// RecordError becomes a Result (nothing throws across the interface).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "r7q/records.h"
#include "records/common.h"

namespace r7q {

using records::Bytes;
using records::Fail;
using records::RecordError;

namespace {

// Connects the public functions to the readers and writers of the single formats. Each public read
// or write passes a lambda to Guard, which runs it and turns whatever it throws into an Error, so
// the code below it can report failure by throwing from any depth. Reading settles the format
// first, by the caller's choice or by detection, then parses all views and lets PickView choose
// from them. A file is loaded into memory under a size limit and then takes the same path as a
// buffer.
Error ToError(const RecordError& e) { return Error{e.status, e.reason}; }

// Runs f, turning every failure into an Error.
template <class T, class F>
Result<T> Guard(F f) noexcept {
  try {
    // The value is converted to a Result inside the try, so an exception from that step is caught
    // as well.
    return f();
  } catch (const RecordError& e) {
    return ToError(e);
  } catch (const std::bad_alloc&) {
    return Error{kOutOfMemory, "out of memory"};
  } catch (...) {
    return Error{kInternal, "unexpected failure in the record layer"};
  }
}

std::vector<Record> ReadAll(Format format, const unsigned char* d, std::size_t size, const ReadOptions& options) {
  switch (format) {
    case Format::iso2005:
      return records::ReadIso2005(d, size, options);
    case Format::iso2011:
      return records::ReadIso2011(d, size, options);
    case Format::ansi2004:
      return records::ReadAnsi2004(d, size, options);
    case Format::ansi2009:
      return records::ReadAnsi2009(d, size, options);
    case Format::xyt:
      return records::ReadXyt(d, size, options);
    case Format::t9w:
      return records::ReadT9W(d, size, options);
    // Fail does not return, so no path leaves this function without a value.
    default:
      Fail("format " + std::to_string(static_cast<int>(format)) + " is not a record format", kInvalidArgument);
  }
}

Record Read(const unsigned char* d, std::size_t size, const ReadOptions& options) {
  if (d == nullptr && size != 0) Fail("data is null", kInvalidArgument);
  static const unsigned char kEmpty = 0;
  // Null with size 0 counts as empty input. The readers then still get a real address to work
  // from, and the size of 0 keeps them from reading it.
  if (d == nullptr) d = &kEmpty;
  Format format = options.format;
  // A format named by the caller skips detection, and that reader's own message is the one
  // reported.
  if (format == Format::unknown) {
    format = records::Detect(d, size);
    if (format == Format::unknown)
      Fail("not a finger minutiae record (ISO 19794-2 2005/2011, ANSI 378 2004/2009), .xyt text or T9W template",
           kUnknownFormat);
    // Detect answers iso2011 both when that reader accepts the data and when neither "030" reader
    // does, so the data is parsed again here to obtain the reasons.
    if (format == Format::iso2011) {
      // "030" that walks as neither: name what fails in both readings.
      try {
        return records::PickView(records::ReadIso2011(d, size, options), options.view);
      } catch (const RecordError& iso) {
        // Only malformed content is a reason to try the other reading; any other status goes out
        // unchanged.
        if (iso.status != kMalformed) throw;
        try {
          return records::PickView(records::ReadAnsi2009(d, size, options), options.view);
        } catch (const RecordError& ansi) {
          if (ansi.status != kMalformed) throw;
          Fail("a \"030\" record that is neither ISO 19794-2:2011 (" + iso.reason + ") nor ANSI 378-2009 (" +
               ansi.reason + ")");
        }
      }
    }
  }
  return records::PickView(ReadAll(format, d, size, options), options.view);
}

Bytes Write(const std::vector<Record>& views, Format format, const WriteOptions& options) {
  switch (format) {
    case Format::iso2005:
      return records::WriteIso2005(views, options);
    case Format::iso2011:
      return records::WriteIso2011(views, options);
    case Format::ansi2004:
      return records::WriteAnsi2004(views, options);
    case Format::ansi2009:
      return records::WriteAnsi2009(views, options);
    case Format::xyt:
      return records::WriteXyt(views, options);
    case Format::t9w:
      // WriteT9W takes a single Record. The test also covers the access to views[0].
      if (views.size() != 1) Fail("a T9W template holds exactly one view", kInvalidArgument);
      return records::WriteT9W(views[0]).bytes;
    default:
      Fail("format " + std::string(format_name(format)) + " cannot be written", kInvalidArgument);
  }
}

}  // namespace

const char* format_name(Format format) noexcept {
  switch (format) {
    case Format::iso2005:
      return "iso2005";
    case Format::iso2011:
      return "iso2011";
    case Format::ansi2004:
      return "ansi2004";
    case Format::ansi2009:
      return "ansi2009";
    case Format::xyt:
      return "xyt";
    case Format::t9w:
      return "t9w";
    // Format::unknown and values that match no enumerator end here, so callers get a valid string
    // in either case.
    default:
      return "unknown";
  }
}

Format detect_format(const void* data, std::size_t size) noexcept {
  if (data == nullptr) return Format::unknown;
  try {
    return records::Detect(static_cast<const unsigned char*>(data), size);
  } catch (...) {
    // For "030" records Detect runs whole readers, which allocate memory. An exception that left
    // this noexcept function would end the program.
    return Format::unknown;
  }
}

Result<Record> read_record(const void* data, std::size_t size, const ReadOptions& options) noexcept {
  return Guard<Record>([&] { return Read(static_cast<const unsigned char*>(data), size, options); });
}

Result<Record> read_record_file(const std::string& path, const ReadOptions& options) noexcept {
  return Guard<Record>([&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + path + ": " + std::strerror(errno), kIoError);
    // Created only after open succeeded, it closes the descriptor on every way out of the lambda,
    // including the exceptions thrown by Fail and by a growing vector.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    // Read with a bound: a device or pipe without end (/dev/zero) would
    // otherwise take every byte of memory before failing.
    Bytes bytes;
    unsigned char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      // A signal can interrupt read before any data arrives; that is no failure, so the call is
      // repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("cannot read " + path + ": " + std::strerror(errno), kIoError);
      if (n == 0) break;
      // Tested before the chunk is added, so bytes stays within the limit; a file of exactly that
      // size is accepted.
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxRecordFileBytes)
        Fail(path + ": more than " + std::to_string(kMaxRecordFileBytes) + " bytes, larger than any record",
             kMalformed);
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // An empty file may give a null data() with size 0, which Read accepts as empty input.
    return Read(bytes.data(), bytes.size(), options);
  });
}

Result<std::vector<unsigned char>> write_record(const Record& record, Format format,
                                                const WriteOptions& options) noexcept {
  // The record is copied into a one-element list inside the lambda, so running out of memory there
  // also ends as an Error.
  return Guard<std::vector<unsigned char>>([&] { return Write({record}, format, options); });
}

Result<std::vector<unsigned char>> write_record_views(const std::vector<Record>& views, Format format,
                                                      const WriteOptions& options) noexcept {
  return Guard<std::vector<unsigned char>>([&] { return Write(views, format, options); });
}

Result<T9WTemplate> to_t9w(const Record& record) noexcept {
  // Unlike write_record, which returns the bytes alone, this keeps the scaled image size of the
  // template too.
  return Guard<T9WTemplate>([&] { return records::WriteT9W(record); });
}

}  // namespace r7q
