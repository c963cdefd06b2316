#include "accounts/PropertyStream.h"

#include <limits>
#include <stdexcept>

#include "text/StrUtil.h"

namespace skylift {
namespace {

constexpr size_t kMaxCount = static_cast<size_t>(std::numeric_limits<int32_t>::max());

void AppendLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t ReadLE(std::string_view b) {
  uint32_t v = 0;
  for (size_t i = 0; i < b.size(); ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
  return v;
}

std::string Printable(std::string_view name) {
  std::string r;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      r.push_back(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      r += "\\x";
      r.push_back(kHex[u >> 4]);
      r.push_back(kHex[u & 15]);
    }
  }
  return r;
}

}  // namespace

// ---- writer ----

void PropertyWriter::AppendInt32(std::string& out, int32_t value) {
  AppendLE(out, static_cast<uint32_t>(value), 4);
}

void PropertyWriter::AppendCountedBytes(std::string& out, std::string_view bytes) {
  if (bytes.size() > kMaxCount) throw std::length_error("value too long for a 32-bit count");
  AppendInt32(out, static_cast<int32_t>(bytes.size()));
  out.append(bytes);
}

void PropertyWriter::WriteName(std::string_view name) {
  // Names are the program's own constants; an empty one would read as the end byte.
  if (name.empty() || name.size() > 255) throw std::length_error("property name must be 1..255 bytes");
  out_.push_back(static_cast<char>(name.size()));
  out_.append(name);
}

void PropertyWriter::WriteInteger(std::string_view name, int32_t value) {
  WriteName(name);
  if (value >= -128 && value <= 127) {
    out_.push_back(static_cast<char>(PropertyType::Int8));
    AppendLE(out_, static_cast<uint32_t>(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    out_.push_back(static_cast<char>(PropertyType::Int16));
    AppendLE(out_, static_cast<uint32_t>(value), 2);
  } else {
    out_.push_back(static_cast<char>(PropertyType::Int32));
    AppendLE(out_, static_cast<uint32_t>(value), 4);
  }
}

void PropertyWriter::WriteString(std::string_view name, std::string_view value) {
  WriteName(name);
  if (value.size() <= 255) {
    out_.push_back(static_cast<char>(PropertyType::String));
    out_.push_back(static_cast<char>(value.size()));
    out_.append(value);
  } else {
    out_.push_back(static_cast<char>(PropertyType::LString));
    AppendCountedBytes(out_, value);
  }
}

void PropertyWriter::WriteBinary(std::string_view name, std::string_view bytes) {
  WriteName(name);
  out_.push_back(static_cast<char>(PropertyType::Binary));
  AppendCountedBytes(out_, bytes);
}

void PropertyWriter::WriteEnd() { out_.push_back(static_cast<char>(PropertyType::End)); }

// ---- reader ----

bool PropertyReader::Take(size_t n, std::string_view& out) {
  if (n > remaining()) return false;
  out = data_.substr(pos_, n);
  pos_ += n;
  return true;
}

PropertyReader::Step PropertyReader::Fail(std::string message) {
  error_ = std::move(message);
  return Step::Damaged;
}

PropertyReader::Step PropertyReader::Next(std::string_view& name, PropertyValue& value) {
  value = PropertyValue{};
  std::string_view b;
  if (!Take(1, b)) return Fail("the data ends before the end byte");
  const size_t nameLen = static_cast<unsigned char>(b[0]);
  if (nameLen == 0) return Step::End;
  if (!Take(nameLen, name)) return Fail("the data ends inside a property name");
  const std::string shown = Printable(name);
  if (!Take(1, b)) return Fail("the data ends before the value of property " + shown);
  const auto type = static_cast<unsigned char>(b[0]);
  value.type = static_cast<PropertyType>(type);
  switch (value.type) {
    case PropertyType::Int8:
    case PropertyType::Int16:
    case PropertyType::Int32: {
      const int width = type == 2 ? 1 : type == 3 ? 2 : 4;
      if (!Take(static_cast<size_t>(width), b))
        return Fail("the data ends inside the value of property " + shown);
      const uint32_t raw = ReadLE(b);
      if (width == 1)
        value.integer = static_cast<int8_t>(raw);  // NOLINT(bugprone-signed-char-misuse): Int8 is signed
      else if (width == 2)
        value.integer = static_cast<int16_t>(raw);
      else
        value.integer = static_cast<int32_t>(raw);
      return Step::Property;
    }
    case PropertyType::String:
    case PropertyType::LString:
    case PropertyType::Binary: {
      size_t len = 0;
      if (value.type == PropertyType::String) {
        if (!Take(1, b)) return Fail("the data ends inside the value of property " + shown);
        len = static_cast<unsigned char>(b[0]);
      } else {
        if (!Take(4, b)) return Fail("the data ends inside the value of property " + shown);
        const auto count = static_cast<int32_t>(ReadLE(b));
        if (count < 0) return Fail("property " + shown + " has a negative length");
        len = static_cast<size_t>(count);
      }
      if (len > remaining()) {
        // Cut short: hand on what is there, the caller decides what it can use.
        value.truncated = true;
        len = remaining();
      }
      Take(len, value.bytes);
      return Step::Property;
    }
    default:
      return Fail("property " + shown + " has an unknown value type " + std::to_string(type));
  }
}

// ---- byte cursor ----

bool ByteCursor::ReadInt32(int32_t& value) {
  if (remaining() < 4) return false;
  value = static_cast<int32_t>(ReadLE(data_.substr(pos_, 4)));
  pos_ += 4;
  return true;
}

bool ByteCursor::ReadCountedBytes(std::string_view& bytes) {
  const size_t start = pos_;
  int32_t count = 0;
  if (!ReadInt32(count)) return false;
  if (count < 0 || static_cast<size_t>(count) > remaining()) {
    pos_ = start;
    return false;
  }
  bytes = data_.substr(pos_, static_cast<size_t>(count));
  pos_ += static_cast<size_t>(count);
  return true;
}

// ---- base object ----

void PropertyObject::SaveToStream(std::string& out) const {
  PropertyWriter writer(out);
  WritePublished(writer);
  DefineProperties(writer);
  writer.WriteEnd();
}

void PropertyObject::LoadFromStream(std::string_view data, std::vector<std::string>& problems) {
  BeginLoad();
  PropertyReader reader(data);
  std::vector<std::string> seen;
  for (;;) {
    std::string_view name;
    PropertyValue value;
    const auto step = reader.Next(name, value);
    if (step == PropertyReader::Step::End) break;
    if (step == PropertyReader::Step::Damaged) {
      problems.push_back(reader.error());
      return;
    }
    const std::string shown = Printable(name);
    if (value.truncated) problems.push_back("the data ends inside the value of property " + shown);
    bool repeated = false;
    for (const auto& s : seen) repeated = repeated || SameText(s, name);
    if (repeated)
      problems.push_back("property " + shown + " appears more than once");
    else
      seen.emplace_back(name);
    if (!ReadProperty(name, value, problems)) problems.push_back("unknown property " + shown);
  }
  if (reader.remaining() > 0)
    problems.push_back(std::to_string(reader.remaining()) + " bytes follow the end byte");
}

void PropertyObject::Assign(const PropertyObject& source) {
  std::string bytes;
  source.SaveToStream(bytes);
  std::vector<std::string> problems;
  LoadFromStream(bytes, problems);
}

}  // namespace skylift
