// The account file's format: the published properties and the binary block of accounts, with
// the five secret texts of each enciphered (settings/TextCipher.h).
#include <exception>

#include "accounts/AccountList.h"
#include "settings/TextCipher.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

// Album lines go one a line, each ended by CR LF. A CR or LF inside a line would split it on
// the way back and shift AlbumIndex onto another album, so it is written as a space.
std::string AlbumsText(const std::vector<std::string>& albums) {
  std::string text;
  for (const auto& line : albums) {
    for (char c : line) text.push_back(c == '\r' || c == '\n' ? ' ' : c);
    text += "\r\n";
  }
  return text;
}

// Lines end at CR, LF or CR LF; a last line without an ending counts too.
std::vector<std::string> AlbumLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    lines.emplace_back(text.substr(i, e - i));
    if (e < text.size() && text[e] == '\r') ++e;
    if (e < text.size() && text[e] == '\n') ++e;
    i = e;
  }
  return lines;
}

bool TryDecrypt(const std::string& cipher, std::string& plain) {
  if (cipher.empty()) {
    plain.clear();
    return true;
  }
  try {
    return DecryptText(cipher, plain);
  } catch (const std::exception&) {
    return false;  // no cipher at hand: the text stays as it was read
  }
}

}  // namespace

void AccountList::WritePublished(PropertyWriter& writer) const {
  // The current account's place among the accounts this file keeps; a negative index is kept
  // as it is, and a current account kept elsewhere (or not at all) is none here.
  int32_t index = currentIndex_;
  if (HasCurrent()) {
    index = -1;
    int32_t written = 0;
    for (int32_t i = 0; i < Count(); ++i) {
      const Stored& s = accounts_[static_cast<size_t>(i)];
      if (!s.rec.keepInfo || s.part != writing_) continue;
      if (i == currentIndex_) index = written;
      ++written;
    }
  }
  writer.WriteInteger("AccntIndex", index);
  writer.WriteInteger("Version", FormatVersionOf(writing_));
  if (!testString_.empty()) writer.WriteString("TestString", testString_);
}

void AccountList::DefineProperties(PropertyWriter& writer) const {
  writer.WriteBinary("FAccnts", WriteBlock());
}

std::string AccountList::WriteBlock() const {
  const auto written = [this](const Stored& s) { return s.rec.keepInfo && s.part == writing_; };
  int32_t count = 0;
  for (const auto& s : accounts_) count += written(s) ? 1 : 0;
  std::string block;
  PropertyWriter::AppendInt32(block, count);
  for (const auto& s : accounts_) {
    if (!written(s)) continue;
    PropertyWriter::AppendInt32(block, ServiceNumber(s.rec.service));
    PropertyWriter::AppendCountedBytes(block, s.rec.name);
    const auto plain = Secrets(s.rec);
    for (size_t i = 0; i < kSecretCount; ++i) {
      // The cipher text read from the file while its plain text is unchanged (or could not be
      // deciphered at all); a fresh one otherwise.
      if (s.undeciphered || (s.fromFile && *plain[i] == s.plainRead[i]))
        PropertyWriter::AppendCountedBytes(block, s.cipher[i]);
      else
        PropertyWriter::AppendCountedBytes(block, EncryptText(*plain[i]));
    }
    PropertyWriter::AppendInt32(block, s.rec.albumIndex);
    PropertyWriter::AppendCountedBytes(block, AlbumsText(s.rec.albums));
    if (FormatVersionOf(writing_) >= kImmichFormatVersion)
      PropertyWriter::AppendCountedBytes(block, s.rec.server);
  }
  return block;
}

void AccountList::BeginLoad() {
  version_ = 0;  // no "Version" property: the format without albums
  storedIndex_ = -1;
  blockSeen_ = false;
}

bool AccountList::ReadProperty(std::string_view name, const PropertyValue& value,
                               std::vector<std::string>& problems) {
  const auto wrongType = [&] {
    problems.push_back("property " + std::string(name) + " has the wrong value type");
  };
  if (SameText(name, "AccntIndex")) {
    if (value.IsInteger()) {
      storedIndex_ = value.integer;
      SetCurrentIndex(value.integer);
    } else {
      wrongType();
    }
  } else if (SameText(name, "Version")) {
    if (value.IsInteger())
      version_ = value.integer;
    else
      wrongType();
  } else if (SameText(name, "TestString")) {
    if (!value.IsString())
      wrongType();
    else if (!value.truncated)
      testString_.assign(value.bytes);
  } else if (SameText(name, "FAccnts")) {
    if (value.type == PropertyType::Binary)
      ReadBlock(value.bytes, value.truncated, problems);
    else
      wrongType();
  } else {
    return false;
  }
  return true;
}

void AccountList::ReadBlock(std::string_view block, bool truncated, std::vector<std::string>& problems) {
  ByteCursor cursor(block);
  std::vector<Stored> read;
  int32_t count = 0;
  if (!cursor.ReadInt32(count)) {
    problems.emplace_back("the account block is too short for its count");
  } else if (count < 0) {
    problems.emplace_back("the account block has a negative count");
  } else {
    for (int32_t i = 0; i < count; ++i) {
      Stored s;
      if (!ReadRecord(cursor, s)) {
        problems.push_back("account " + std::to_string(i + 1) + " of " + std::to_string(count) +
                           (truncated ? " is cut short" : " has a bad length or is cut short"));
        break;
      }
      read.push_back(std::move(s));
    }
    if (static_cast<int32_t>(read.size()) == count && cursor.remaining() > 0)
      problems.push_back(std::to_string(cursor.remaining()) + " bytes follow the last account");
  }
  // A second block (not written by this program) adds its accounts rather than dropping the first.
  if (!blockSeen_) accounts_.clear();
  blockSeen_ = true;
  for (auto& s : read) {
    s.id = nextId_++;
    s.part = part_;
    accounts_.push_back(std::move(s));
  }
}

bool AccountList::ReadRecord(ByteCursor& cursor, Stored& s) const {
  std::string_view bytes;
  int32_t service = 0;
  if (!cursor.ReadInt32(service)) return false;
  s.rec.service = ServiceFromNumber(service);
  if (!cursor.ReadCountedBytes(bytes)) return false;
  s.rec.name.assign(bytes);
  for (size_t i = 0; i < kSecretCount; ++i) {
    if (!cursor.ReadCountedBytes(bytes)) return false;
    s.cipher[i].assign(bytes);
  }
  s.rec.albumIndex = 0;
  if (version_ >= 2 && cursor.remaining() > 0) {
    if (!cursor.ReadInt32(s.rec.albumIndex)) return false;
    if (!cursor.ReadCountedBytes(bytes)) return false;
    s.rec.albums = AlbumLines(bytes);
  }
  if (version_ >= kImmichFormatVersion && cursor.remaining() > 0) {
    if (!cursor.ReadCountedBytes(bytes)) return false;
    s.rec.server.assign(bytes);
  }
  s.rec.keepInfo = true;
  s.fromFile = true;
  std::string* plain[kSecretCount] = {&s.rec.userName, &s.rec.email, &s.rec.password, &s.rec.sessionId,
                                      &s.rec.sessionKey};
  for (size_t i = 0; i < kSecretCount; ++i) {
    if (TryDecrypt(s.cipher[i], *plain[i]))
      s.plainRead[i] = *plain[i];
    else
      s.undeciphered = true;
  }
  return true;
}

std::string AccountList::SaveToBytes(AccountFilePart part) {
  if (part == part_) version_ = FormatVersionOf(part);
  writing_ = part;
  std::string out;
  SaveToStream(out);
  writing_ = part_;
  return out;
}

std::vector<std::string> AccountList::LoadFromBytes(std::string_view bytes) {
  std::vector<std::string> problems;
  LoadFromStream(bytes, problems);
  ResetJournal();
  return problems;
}

}  // namespace skylift
