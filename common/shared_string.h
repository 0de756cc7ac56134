// SharedString: an immutable string whose copies share one buffer (a pointer
// copy and a reference count). The file name of every source range is one.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// Reads like a `const std::string`: it converts to `const std::string&` and
// to `std::string_view`, compares with strings, prints, and offers the usual
// read-only members. Copying never copies the text, so values that many
// objects hold (a file name in each of a file's ranges and tokens) cost
// 8 bytes each. The empty string holds no buffer.
class SharedString {
 public:
  SharedString() = default;
  SharedString(const std::string& s) : rep_(make(std::string(s))) {}  // NOLINT: implicit by design
  SharedString(std::string&& s) : rep_(make(std::move(s))) {}         // NOLINT
  SharedString(std::string_view s) : rep_(make(std::string(s))) {}    // NOLINT
  SharedString(const char* s) : rep_(make(std::string(s))) {}         // NOLINT
  SharedString(const SharedString& o) noexcept : rep_(o.rep_) { retain(); }
  SharedString(SharedString&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  // Equal reps include self-assignment, which the check does not see.
  SharedString& operator=(const SharedString& o) noexcept {  // NOLINT(bugprone-unhandled-self-assignment)
    if (rep_ != o.rep_) {
      o.retain();
      release();
      rep_ = o.rep_;
    }
    return *this;
  }
  SharedString& operator=(SharedString&& o) noexcept {
    if (this != &o) {
      release();
      rep_ = std::exchange(o.rep_, nullptr);
    }
    return *this;
  }
  ~SharedString() { release(); }

  const std::string& str() const { return rep_ != nullptr ? rep_->text : empty_(); }
  operator const std::string&() const { return str(); }  // NOLINT: implicit by design
  operator std::string_view() const { return str(); }    // NOLINT

  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }
  size_t length() const { return str().size(); }
  const char* c_str() const { return str().c_str(); }
  const char* data() const { return str().data(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  char operator[](size_t i) const { return str()[i]; }
  std::string substr(size_t pos = 0, size_t n = std::string::npos) const { return str().substr(pos, n); }
  size_t find(std::string_view s, size_t pos = 0) const { return str().find(s, pos); }
  size_t find(char c, size_t pos = 0) const { return str().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = std::string::npos) const { return str().rfind(s, pos); }
  size_t rfind(char c, size_t pos = std::string::npos) const { return str().rfind(c, pos); }
  bool starts_with(std::string_view s) const { return std::string_view(str()).starts_with(s); }
  bool ends_with(std::string_view s) const { return std::string_view(str()).ends_with(s); }
  int compare(std::string_view s) const { return std::string_view(str()).compare(s); }
  SharedString& operator+=(std::string_view s) { return *this = SharedString(str() + std::string(s)); }

  friend bool operator==(const SharedString& a, const SharedString& b) {
    return a.rep_ == b.rep_ || a.str() == b.str();
  }
  friend bool operator==(const SharedString& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedString& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedString& a, const char* b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const SharedString& a, const SharedString& b) {
    return a.str().compare(b.str()) <=> 0;
  }
  friend std::strong_ordering operator<=>(const SharedString& a, const std::string& b) {
    return a.str().compare(b) <=> 0;
  }
  friend std::strong_ordering operator<=>(const SharedString& a, std::string_view b) {
    return a.str().compare(b) <=> 0;
  }
  friend std::strong_ordering operator<=>(const SharedString& a, const char* b) {
    return a.str().compare(b) <=> 0;
  }
  friend std::string operator+(const SharedString& a, std::string_view b) { return a.str() + std::string(b); }
  friend std::string operator+(const SharedString& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const SharedString& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const SharedString& a, char b) { return a.str() + b; }
  friend std::string operator+(std::string_view a, const SharedString& b) { return std::string(a) + b.str(); }
  friend std::string operator+(const std::string& a, const SharedString& b) { return a + b.str(); }
  friend std::string operator+(const char* a, const SharedString& b) { return a + b.str(); }
  friend std::string operator+(char a, const SharedString& b) { return a + b.str(); }
  friend std::ostream& operator<<(std::ostream& os, const SharedString& s) { return os << s.str(); }

 private:
  struct Rep {
    explicit Rep(std::string t) : text(std::move(t)) {}
    std::atomic<int> refs{1};
    const std::string text;
  };

  static Rep* make(std::string s) { return s.empty() ? nullptr : new Rep(std::move(s)); }
  static const std::string& empty_() {
    static const std::string e;
    return e;
  }
  void retain() const {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (rep_ != nullptr && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
    rep_ = nullptr;
  }

  Rep* rep_ = nullptr;
};

}  // namespace common

template <>
struct std::hash<common::SharedString> {
  size_t operator()(const common::SharedString& s) const { return std::hash<std::string>()(s.str()); }
};
