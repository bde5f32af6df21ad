/*
 * Implements response bodies that can be rewound and read again, held either in a padded string or
 * in an unlinked temporary file, and the text forms of a specs source. The base stream builds its
 * relative seeks, bulk reads and exact reads on the virtual read, seek, length and position calls,
 * so a body type supplies just those primitives. Each body keeps its own read position, which
 * reads advance and which later readers inherit unless they rewind. Failures travel back as
 * IoError values.
 */
#include "specs/response_data.h"

#include "base/debug_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tavrilo::specs {
namespace {

IoError errno_error(const char* what) {
  // Copied first, because building the strings below may itself change errno.
  int e = errno;
  return IoError{std::string(what) + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")"};
}

bool valid_utf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is invalid; checking here also keeps the loop
    // below from reading past n.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above the Unicode range. C0 80 decodes to 0 in
    // two bytes and fails the first test; ED A0 80 decodes to 0xD800 and fails the last.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

IoResult<uint64_t> BodyStream::seek_relative(int64_t offset) {
  auto pos = stream_position();
  if (!pos) return pos.error();
  uint64_t p = pos.value();
  uint64_t target;
  if (offset < 0) {
    // Negating the minimum int64_t would overflow, so its magnitude, 2^63, is written out.
    uint64_t back = offset == std::numeric_limits<int64_t>::min() ? uint64_t{1} << 63 : uint64_t(-offset);
    if (back > p) return IoError{"invalid seek to a negative or overflowing position"};
    target = p - back;
  } else {
    // Compares against the remaining distance because p + offset could wrap around before it was
    // tested.
    if (uint64_t(offset) > std::numeric_limits<uint64_t>::max() - p)
      return IoError{"invalid seek to a negative or overflowing position"};
    target = p + uint64_t(offset);
  }
  return seek(target);
}

IoResult<size_t> BodyStream::read_vectored(std::vector<std::pair<char*, size_t>>& bufs) {
  // Like a plain reader: fills the first non-empty buffer only.
  for (auto& [ptr, len] : bufs) {
    if (len > 0) return read(ptr, len);
  }
  return size_t{0};
}

// Reads straight into the string's spare capacity, then trims to what arrived. After a failed
// read, bytes from earlier successful reads stay in `out`.
IoResult<size_t> BodyStream::read_to_end(std::string& out) {
  size_t start = out.size();
  // The length serves only as a sizing hint: if either query fails, the loop still reads to the
  // end.
  if (auto len = stream_len(), pos = stream_position(); len && pos && len.value() > pos.value()) {
    out.reserve(start + size_t(len.value() - pos.value()) + kBodyPadding);
  }
  for (;;) {
    // Guarantees a non-empty buffer, since a read into zero bytes would return 0 and look like the
    // end of the stream. A full string of capacity 100 grows to at least 8392.
    if (out.capacity() - out.size() < 4096) out.reserve(out.capacity() * 2 + 8192);
    size_t before = out.size();
    size_t room = out.capacity() - before;
    out.resize(before + room);
    auto n = read(out.data() + before, room);
    if (!n) {
      out.resize(before);
      return n.error();
    }
    out.resize(before + n.value());
    if (n.value() == 0) return out.size() - start;
  }
}

IoResult<size_t> BodyStream::read_to_string(std::string& out) {
  size_t start = out.size();
  auto n = read_to_end(out);
  if (!n) return n;
  // Checks only the appended part. On failure `out` returns to its old length, but the stream
  // stays at its end.
  if (!valid_utf8(reinterpret_cast<const unsigned char*>(out.data()) + start, out.size() - start)) {
    out.resize(start);
    return IoError{"stream did not contain valid UTF-8"};
  }
  return n;
}

IoStatus BodyStream::read_exact(char* buf, size_t n) {
  while (n > 0) {
    auto got = read(buf, n);
    if (!got) return got.error();
    // n is above zero here, so 0 can only mean the end came early. Bytes already copied stay
    // consumed.
    if (got.value() == 0) return IoError{"failed to fill whole buffer"};
    buf += got.value();
    n -= got.value();
  }
  return IoOk{};
}

// ---- CursorBody ----

CursorBody::CursorBody(std::string bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {
  // Padding lives inside the string so parsers can use the buffer as is.
  bytes_.resize(size_ + kBodyPadding, '\0');
}

IoResult<size_t> CursorBody::read(char* buf, size_t n) {
  // Seeking past the end is allowed, so this test must come before the subtraction, which would
  // otherwise wrap.
  if (pos_ >= size_) return size_t{0};
  size_t avail = size_ - size_t(pos_);
  size_t k = n < avail ? n : avail;
  std::memcpy(buf, bytes_.data() + pos_, k);
  pos_ += k;
  return k;
}

IoResult<uint64_t> CursorBody::seek(uint64_t pos) {
  pos_ = pos;
  return pos_;
}

IoStatus CursorBody::rewind() {
  pos_ = 0;
  return IoOk{};
}

IoResult<uint64_t> CursorBody::stream_len() { return uint64_t(size_); }
IoResult<uint64_t> CursorBody::stream_position() { return pos_; }

std::optional<PaddedBytes> CursorBody::padded_bytes() const {
  // The pointer refers to this body's own string, so it must not outlive the body. For 100 bytes,
  // size is 100 and capacity 164.
  return PaddedBytes{bytes_.data(), size_, bytes_.size()};
}

// ---- TempFileBody ----

IoResult<std::unique_ptr<TempFileBody>> TempFileBody::create(const std::string& dir) {
  std::string base = dir;
  if (base.empty()) {
    const char* env = std::getenv("TMPDIR");
    base = env && *env ? env : "/tmp";
  }
  std::string path = base + "/tavrilo-body-XXXXXX";
  // mkostemp replaces the X's in place, so `path` then holds the real name that unlink needs.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return errno_error("failed to create temporary file");
  ::unlink(path.c_str());  // anonymous from here on: nothing to clean up later
  // The new object owns the descriptor and closes it in its destructor.
  return std::unique_ptr<TempFileBody>(new TempFileBody(fd));
}

TempFileBody::~TempFileBody() { ::close(fd_); }

IoStatus TempFileBody::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // Writing at an explicit offset leaves pos_ alone. A short write advances len_ and the loop
    // sends the rest.
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), off_t(len_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("failed to write temporary file");
    }
    len_ += uint64_t(n);
    bytes.remove_prefix(size_t(n));
  }
  return IoOk{};
}

IoResult<size_t> TempFileBody::read(char* buf, size_t n) {
  if (pos_ >= len_ || n == 0) return size_t{0};
  uint64_t avail = len_ - pos_;
  size_t want = avail < n ? size_t(avail) : n;
  for (;;) {
    ssize_t got = ::pread(fd_, buf, want, off_t(pos_));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno_error("failed to read temporary file");
    }
    pos_ += uint64_t(got);
    return size_t(got);
  }
}

IoResult<uint64_t> TempFileBody::seek(uint64_t pos) {
  // read() casts pos_ to off_t for pread, so larger positions could not be represented.
  if (pos > uint64_t(std::numeric_limits<off_t>::max())) return IoError{"invalid seek beyond the file's range"};
  pos_ = pos;
  return pos_;
}

IoStatus TempFileBody::rewind() {
  pos_ = 0;
  return IoOk{};
}

IoResult<uint64_t> TempFileBody::stream_len() { return len_; }
IoResult<uint64_t> TempFileBody::stream_position() { return pos_; }

// ---- ResponseData ----

ResponseData ResponseData::from_cursor(std::string bytes) {
  return ResponseData(std::make_unique<CursorBody>(std::move(bytes)), std::nullopt);
}

ResponseData ResponseData::new_reader(std::string bytes, HeaderMap headers) {
  return ResponseData(std::make_unique<CursorBody>(std::move(bytes)), std::move(headers));
}

ResponseData ResponseData::from_stream(std::unique_ptr<BodyStream> body, std::optional<HeaderMap> headers) {
  return ResponseData(std::move(body), std::move(headers));
}

// The view points into the stored header value and is valid only as long as that value is.
std::optional<std::string_view> ResponseData::get_header_ref(std::string_view name) const {
  if (!headers_) return std::nullopt;
  auto it = headers_->find(std::string(name));
  if (it == headers_->end()) return std::nullopt;
  return std::string_view(it->second);
}

IoStatus ResponseData::read_all(std::string& out) {
  // Rewinding makes the result independent of earlier reads; afterwards the body stands at its
  // end, so the next direct reader must rewind.
  out.clear();
  if (auto r = body_->rewind(); !r) return r;
  auto n = body_->read_to_end(out);
  if (!n) return n.error();
  return IoOk{};
}

// ---- SpecsSource ----

namespace {
const char* kind_name(SpecsSource::Kind k) {
  switch (k) {
    case SpecsSource::Kind::Uninitialized: return "Uninitialized";
    case SpecsSource::Kind::NoValues: return "NoValues";
    case SpecsSource::Kind::Error: return "Error";
    case SpecsSource::Kind::Loading: return "Loading";
    case SpecsSource::Kind::Bootstrap: return "Bootstrap";
    case SpecsSource::Kind::Adapter: return "Adapter";
    case SpecsSource::Kind::Network: return "Network";
  }
  return "Uninitialized";
}

}  // namespace

std::string SpecsSource::to_string() const {
  // Only the adapter kind carries a name; the rest print as the bare kind.
  if (kind_ == Kind::Adapter) return "Adapter(" + name_ + ")";
  return kind_name(kind_);
}

std::string SpecsSource::to_debug_string() const {
  if (kind_ == Kind::Adapter) return "Adapter(" + debug_quoted(name_) + ")";
  return kind_name(kind_);
}

}  // namespace tavrilo::specs
