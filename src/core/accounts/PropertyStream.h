#pragma once
// The binary property stream of the account file: a sequence of (name, typed value) pairs ended
// by a zero byte. Numbers are little-endian. A name is a length byte and its bytes; a value is a
// type byte and its payload (integers 2/3/4, strings 6 and 12, binary 10).
//
// PropertyObject writes its properties through PropertyWriter and reads them back through
// PropertyReader. The reader never trusts a length: every count is checked against the bytes
// that are really there, and damage is reported as text instead of thrown.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

enum class PropertyType : uint8_t {
  End = 0,
  Int8 = 2,
  Int16 = 3,
  Int32 = 4,
  String = 6,    // length byte, up to 255 bytes
  Binary = 10,   // 32-bit byte count
  LString = 12,  // 32-bit length, strings over 255 bytes
};

class PropertyWriter {
 public:
  explicit PropertyWriter(std::string& out) : out_(out) {}

  // The smallest of the three integer encodings that holds the value.
  void WriteInteger(std::string_view name, int32_t value);
  // Type 6 up to 255 bytes, type 12 above.
  void WriteString(std::string_view name, std::string_view value);
  void WriteBinary(std::string_view name, std::string_view bytes);
  void WriteEnd();

  // Little-endian signed 32-bit number; shared with the blocks carried in binary values.
  static void AppendInt32(std::string& out, int32_t value);
  // A 32-bit byte count followed by the bytes. Throws std::length_error above 2^31-1 bytes.
  static void AppendCountedBytes(std::string& out, std::string_view bytes);

 private:
  void WriteName(std::string_view name);
  std::string& out_;
};

struct PropertyValue {
  PropertyType type = PropertyType::End;
  int32_t integer = 0;     // the integer types
  std::string_view bytes;  // strings and binary values
  bool truncated = false;  // the stream ended inside the value; `bytes` holds what was there

  bool IsInteger() const {
    return type == PropertyType::Int8 || type == PropertyType::Int16 || type == PropertyType::Int32;
  }
  bool IsString() const { return type == PropertyType::String || type == PropertyType::LString; }
};

class PropertyReader {
 public:
  explicit PropertyReader(std::string_view data) : data_(data) {}

  enum class Step { Property, End, Damaged };
  // Reads the next property. kEnd after the end byte; kDamaged (with error()) when the bytes
  // cannot be read as a property. A string or binary value cut short by the end of the data
  // comes back as kProperty with value.truncated set, so its first bytes can still be used.
  Step Next(std::string_view& name, PropertyValue& value);

  const std::string& error() const { return error_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }

 private:
  bool Take(size_t n, std::string_view& out);
  Step Fail(std::string message);

  std::string_view data_;
  size_t pos_ = 0;
  std::string error_;
};

// Reads little-endian numbers and counted byte runs from a block, never past its end.
class ByteCursor {
 public:
  explicit ByteCursor(std::string_view data) : data_(data) {}
  bool ReadInt32(int32_t& value);
  // A 32-bit byte count and that many bytes; false (nothing consumed) when the count is
  // negative or larger than what is left.
  bool ReadCountedBytes(std::string_view& bytes);
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// An object that writes its published properties, then its defined properties, then the end
// byte, and reads properties back by name (without regard to case).
class PropertyObject {
 public:
  virtual ~PropertyObject() = default;

  void SaveToStream(std::string& out) const;
  // Reads properties until the end byte. Every problem met (unknown or repeated properties,
  // wrong value types, cut-short values, bytes after the end) is appended to `problems`; what
  // could be read is kept. No problems means the data was read exactly as written.
  void LoadFromStream(std::string_view data, std::vector<std::string>& problems);

  // Copies another object by writing it to memory and reading that back.
  virtual void Assign(const PropertyObject& source);

 protected:
  virtual void WritePublished(PropertyWriter& writer) const = 0;
  virtual void DefineProperties(PropertyWriter& /*writer*/) const {}
  // Called before the first property of a load.
  virtual void BeginLoad() {}
  // Takes one property read from the stream. False when the name is not a property of this
  // object; wrong types and damaged contents go to `problems`.
  virtual bool ReadProperty(std::string_view name, const PropertyValue& value,
                            std::vector<std::string>& problems) = 0;
};

}  // namespace skylift
