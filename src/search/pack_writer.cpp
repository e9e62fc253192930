// pack_writer.cpp - writes gallery packs through a temporary file renamed
// into place (see r7q/search.h and pack_format.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "search/gallery_impl.h"
#include "search/hash64.h"
#include "search/pack_format.h"
#include "search/template_check.h"

namespace r7q {

struct PackWriter::Impl {
  std::string path;
  std::string temp;
  Flavor flavor = Flavor::straight;
  PackWriteOptions options;
  int fd = -1;
  Error failure;  // set once a write failed: the writer is over
  bool finished = false;
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> id_offsets{0};
  std::string ids;
  std::vector<unsigned char> buffer;  // bytes not yet written
  std::uint64_t written = 0;          // body bytes handed to Put (after the header)
  detail::Hash64Stream hash;

  ~Impl() { Abandon(); }

  void Abandon() noexcept {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
      ::unlink(temp.c_str());
    }
  }
  Error Fail(const std::string& what, int err) {
    failure = Error{kIoError, temp + ": " + what + ": " + std::strerror(err)};
    Abandon();
    return failure;
  }
  // Writes the buffer out.
  Error Flush() {
    const unsigned char* p = buffer.data();
    std::size_t left = buffer.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("cannot write", errno);
      }
      if (n == 0) return Fail("cannot write", EIO);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    buffer.clear();
    return Error{};
  }
  // Appends body bytes (checksummed).
  Error Put(const void* data, std::size_t size) {
    hash.Update(data, size);
    written += size;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (buffer.size() + size > buffer.capacity()) {
      Error e = Flush();
      if (e) return e;
    }
    if (size >= buffer.capacity()) {
      buffer.assign(p, p + size);
      return Flush();
    }
    buffer.insert(buffer.end(), p, p + size);
    return Error{};
  }
};

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
std::atomic<unsigned> g_temp_counter{0};
}  // namespace

PackWriter::PackWriter() noexcept = default;
PackWriter::PackWriter(PackWriter&&) noexcept = default;
PackWriter& PackWriter::operator=(PackWriter&&) noexcept = default;
PackWriter::~PackWriter() = default;

Result<PackWriter> PackWriter::create(const std::string& path, Flavor flavor, const PackWriteOptions& options) noexcept {
  if (path.empty()) return Error{kInvalidArgument, "empty pack path"};
  if (static_cast<int>(flavor) < 0 || static_cast<int>(flavor) >= kFlavorCount)
    return Error{kInvalidArgument, "flavor " + std::to_string(static_cast<int>(flavor)) + " is not a matching flavor"};
  try {
    // The file the pack replaces: through a symbolic link, the file it
    // names (the link stays); an existing file keeps its mode. Anything but
    // a regular file (a device, a pipe, a folder) is refused: renaming the
    // new pack over it would replace the node itself.
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
      }
    }
    bool replacing = false;
    mode_t mode = 0;
    if (::stat(target.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode))
        return Error{kInvalidArgument, path + ": not a regular file (a pack replaces a regular file whole)"};
      replacing = true;
      mode = st.st_mode & 07777;
    }
    PackWriter w;
    w.impl_.reset(new Impl);
    Impl& m = *w.impl_;
    m.path = target;
    m.flavor = flavor;
    m.options = options;
    m.buffer.reserve(kBufferSize);
    // A name of this process's; one left by a killed process of the same
    // id is stepped over.
    for (int attempt = 0; m.fd < 0; ++attempt) {
      m.temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter.fetch_add(1));
      m.fd = ::open(m.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (m.fd < 0 && (errno != EEXIST || attempt == 99))
        return Error{kIoError, m.temp + ": cannot create: " + std::strerror(errno)};
    }
    if (replacing && ::fchmod(m.fd, mode) != 0) {
      const int err = errno;
      ::close(m.fd);
      m.fd = -1;
      ::unlink(m.temp.c_str());
      return Error{kIoError, m.temp + ": cannot take the mode of " + path + ": " + std::strerror(err)};
    }
    // The header's place; it is written last.
    m.buffer.assign(detail::kPackHeaderSize, 0);
    return w;
  } catch (...) {
    return Error{kOutOfMemory, path + ": no memory for a pack writer"};
  }
}

std::size_t PackWriter::size() const noexcept { return impl_ ? impl_->offsets.size() - 1 : 0; }

Error PackWriter::add(std::string_view id, const void* data, std::size_t size) noexcept {
  if (!impl_) return Error{kInvalidArgument, "pack writer was moved from"};
  Impl& m = *impl_;
  if (m.failure) return m.failure;
  if (m.finished) return Error{kInvalidArgument, m.path + ": pack already finished"};
  if (m.options.check_templates) {
    Error e = detail::CheckSearchTemplate(data, size, m.flavor, Kind::gallery, true);
    if (e) return e;
  } else if (size == 0) {
    return Error{kInvalidArgument, "empty template"};
  }
  Error e = detail::CheckId(id);
  if (e) return e;
  if (m.ids.size() + id.size() > detail::kMaxIdTotal)
    return Error{kInvalidArgument, "identifiers beyond 4 GiB in all"};
  // The index and the identifiers grow first (geometrically), so that a
  // failed allocation leaves nothing written for this template.
  const std::size_t oldIds = m.ids.size();
  try {
    m.ids.append(id.data(), id.size());
    m.id_offsets.push_back(static_cast<std::uint32_t>(m.ids.size()));
    try {
      m.offsets.push_back(m.offsets.back() + size);
    } catch (...) {
      m.id_offsets.pop_back();
      throw;
    }
  } catch (...) {
    m.ids.resize(oldIds);
    return Error{kOutOfMemory, "no memory for the pack's index"};
  }
  e = m.Put(data, size);
  if (e) return e;
  return Error{};
}

Error PackWriter::add(std::string_view id, const Template& t) noexcept {
  if (!impl_) return Error{kInvalidArgument, "pack writer was moved from"};
  if (t.size() == 0) return Error{kInvalidArgument, "empty template"};
  if (t.flavor() != impl_->flavor) return Error{kWrongFlavor, "template of another flavor than the pack's"};
  if (t.kind() != Kind::gallery) return Error{kWrongKind, "a probe template, not a gallery template"};
  const bool check = impl_->options.check_templates;
  impl_->options.check_templates = false;  // a Template is whole already
  Error e = add(id, t.data(), t.size());
  impl_->options.check_templates = check;
  return e;
}

Error PackWriter::finish() noexcept {
  using namespace detail;
  if (!impl_) return Error{kInvalidArgument, "pack writer was moved from"};
  Impl& m = *impl_;
  if (m.failure) return m.failure;
  if (m.finished) return Error{kInvalidArgument, m.path + ": pack already finished"};
  m.finished = true;
  try {
    PackHeader h;
    h.flavor = static_cast<std::uint32_t>(m.flavor);
    h.count = m.offsets.size() - 1;
    h.templates_size = m.offsets.back();
    h.id_bytes_size = m.ids.size();
    PlanLayout(&h);
    static const unsigned char kZeros[8] = {0};
    Error e = m.Put(kZeros, static_cast<std::size_t>(h.index_offset - (h.templates_offset + h.templates_size)));
    if (!e) e = m.Put(m.offsets.data(), m.offsets.size() * sizeof(std::uint64_t));
    if (!e) e = m.Put(m.id_offsets.data(), m.id_offsets.size() * sizeof(std::uint32_t));
    if (!e) e = m.Put(m.ids.data(), m.ids.size());
    if (!e) e = m.Flush();
    if (e) return e;
    h.body_checksum = m.hash.Digest();
    unsigned char header[kPackHeaderSize];
    EncodePackHeader(h, header);
    for (std::size_t done = 0; done < kPackHeaderSize;) {
      const ssize_t n = ::pwrite(m.fd, header + done, kPackHeaderSize - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return m.Fail("cannot write the header", n < 0 ? errno : EIO);
      done += static_cast<std::size_t>(n);
    }
    if (m.options.sync && ::fsync(m.fd) != 0) return m.Fail("cannot sync", errno);
    if (::close(m.fd) != 0) {
      m.fd = -1;
      ::unlink(m.temp.c_str());
      m.failure = Error{kIoError, m.temp + ": cannot close: " + std::strerror(errno)};
      return m.failure;
    }
    m.fd = -1;
    if (::rename(m.temp.c_str(), m.path.c_str()) != 0) {
      const int err = errno;
      ::unlink(m.temp.c_str());
      m.failure = Error{kIoError, m.path + ": cannot rename the new pack into place: " + std::strerror(err)};
      return m.failure;
    }
    if (m.options.sync) {
      const std::size_t slash = m.path.rfind('/');
      const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : m.path.substr(0, slash);
      const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd >= 0) {
        const int rc = ::fsync(dfd);
        const int err = errno;
        ::close(dfd);
        if (rc != 0 && err != EINVAL)
          return Error{kIoError, dir + ": cannot sync the folder after the rename: " + std::strerror(err)};
      }
    }
    return Error{};
  } catch (...) {
    return m.Fail("no memory", ENOMEM);
  }
}

Error write_pack(const std::string& path, Flavor flavor, const std::vector<std::string>& ids,
                 const std::vector<Template>& templates, const PackWriteOptions& options) noexcept {
  if (ids.size() != templates.size())
    return Error{kInvalidArgument, std::to_string(ids.size()) + " identifiers for " +
                                       std::to_string(templates.size()) + " templates"};
  Result<PackWriter> w = PackWriter::create(path, flavor, options);
  if (!w) return w.error();
  for (std::size_t i = 0; i < templates.size(); ++i) {
    Error e = w->add(ids[i], templates[i]);
    if (e) {
      e.reason = "template " + std::to_string(i) + ": " + e.reason;
      return e;
    }
  }
  return w->finish();
}

Error write_pack(const std::string& path, const Gallery& gallery, const PackWriteOptions& options) noexcept {
  PackWriteOptions o = options;
  o.check_templates = false;
  Result<PackWriter> w = PackWriter::create(path, gallery.flavor(), o);
  if (!w) return w.error();
  for (std::size_t i = 0; i < gallery.size(); ++i) {
    Error e = w->add(gallery.id(i), gallery.template_data(i), gallery.template_size(i));
    if (e) return e;
  }
  return w->finish();
}

}  // namespace r7q
