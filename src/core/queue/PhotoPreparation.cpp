#include "queue/PhotoPreparation.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include "imaging/ConvertedFiles.h"
#include "metadata/KeptMetadata.h"
#include "metadata/MetadataReader.h"
#include "metadata/MetadataStrip.h"

namespace skylift {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The writers read the original again: damage the reader found is said once.
void AddWarnings(std::vector<std::string>& to, const std::vector<std::string>& from, bool readerWarned) {
  if (readerWarned) return;
  for (const std::string& w : from)
    if (std::find(to.begin(), to.end(), w) == to.end()) to.push_back(w);
}

// The run names the file before each line: a name the line starts with goes.
std::vector<std::string> WithoutName(const std::vector<std::string>& warnings, const std::string& path) {
  const std::string prefix = path.substr(path.find_last_of('/') + 1) + ": ";
  std::vector<std::string> out;
  out.reserve(warnings.size());
  for (const std::string& w : warnings) out.push_back(w.rfind(prefix, 0) == 0 ? w.substr(prefix.size()) : w);
  return out;
}

// A copy of `source` without what the level takes, in a folder of its own under the folder for
// converted copies, which `copies` removes. Empty on failure, with the reason in `error`.
StrippedCopy StripInto(const std::string& source, StripLevel level, PreparedCopies& copies) {
  StrippedCopy copy;
  const std::string folder = ConvertedFilesFolder(&copy.error);
  if (folder.empty()) return copy;
  copy = WriteStrippedCopy(source, folder, level);
  if (!copy.path.empty()) copies.AddFolder(FolderOf(copy.path));
  return copy;
}

void Prepare(const PrepareEntry& entry, int32_t sizeChoice, const PhotoOptions& options,
             const ImageFactory& factory, PreparedUpload& out) {
  // Read before the conversion: a damaged description never keeps the picture from going.
  const PhotoMetadata own = ReadPhotoMetadata(entry.path);
  out.warnings = own.warnings;
  const bool warned = !own.warnings.empty();
  out.fields = DescribePhoto(own, entry.fileName, entry.edits, options);
  out.copies = std::make_shared<PreparedCopies>();

  PreparedFile converted = PrepareForUpload(entry.path, sizeChoice, factory);
  if (converted.path.empty()) {
    out.error = converted.error;
    return;
  }
  if (converted.path == entry.path && options.strip) {
    // Sent at its original size: a copy whose picture bytes are the original's.
    const StrippedCopy copy = StripInto(entry.path, *options.strip, *out.copies);
    AddWarnings(out.warnings, copy.warnings, warned);
    if (copy.unsupportedFormat) {
      // Only a JPEG's metadata can be rewritten around untouched picture bytes; sending such a
      // file as it is would send its position, so it goes as a JPEG made at its own size.
      out.warnings.emplace_back(
          "sent as a JPEG made from it at its own size: the metadata of this kind of file "
          "can only be removed by converting it");
      converted = PrepareForUpload(entry.path, kSizeUnreadable, factory);
      if (converted.path.empty()) {
        out.error = converted.error;
        return;
      }
    } else if (copy.path.empty()) {
      out.error = copy.error;
      return;
    } else {
      out.path = copy.path;
    }
  }
  if (out.path.empty()) {
    if (converted.path != entry.path) {
      const KeptMetadataResult kept = WriteKeptMetadata(
          entry.path, DescribedMetadata(own, entry.edits, options), converted.path, options.strip);
      AddWarnings(out.warnings, kept.warnings, warned);
      if (!kept.ok) {
        // Possibly half-written: never sent.
        ::unlink(converted.path.c_str());
        out.error = kept.error;
        return;
      }
    }
    out.path = converted.path;
  }

  // The sidecar says what the file says, the position included.
  if (!out.fields.sidecarPath.empty() && options.strip) {
    if (*options.strip == StripLevel::AllButEssentials) {
      out.fields.sidecarPath.clear();  // nothing of it may go
    } else {
      const StrippedCopy side = StripInto(out.fields.sidecarPath, *options.strip, *out.copies);
      AddWarnings(out.warnings, side.warnings, false);
      if (side.path.empty()) out.warnings.push_back("its sidecar is not sent: " + side.error);
      out.fields.sidecarPath = side.path;
    }
  }
}

}  // namespace

PreparedCopies::~PreparedCopies() {
  for (const std::string& folder : folders_) RemoveCopyFolder(folder);
}

PreparedUpload PreparePhoto(const PrepareEntry& entry, int32_t sizeChoice, const PhotoOptions& options,
                            const ImageFactory& factory) {
  PreparedUpload out;
  try {
    Prepare(entry, sizeChoice, options, factory, out);
  } catch (const std::exception& e) {
    out.error = e.what();
  } catch (...) {
    out.error = "the file could not be prepared";
  }
  if (!out.error.empty()) {
    // Nothing half-made is handed out; why it failed is all there is to say.
    if (!out.path.empty() && out.path != entry.path) ::unlink(out.path.c_str());
    out.path.clear();
    out.copies.reset();
    out.warnings.clear();
  }
  out.warnings = WithoutName(out.warnings, entry.path);
  return out;
}

}  // namespace skylift
