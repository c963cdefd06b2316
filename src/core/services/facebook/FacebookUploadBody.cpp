#include "services/facebook/FacebookUploadBody.h"

namespace skylift {

std::string FileNameOnly(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void FacebookUploadBody::AddFields(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      AddField(line, {});
    else
      AddField(std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
  }
}

void FacebookUploadBody::AddFile(const std::string& path, std::string_view fileContentType) {
  AddStream(FileSource::Open(path), fileContentType);
}

void FacebookUploadBody::AddStream(std::shared_ptr<FileSource> file, std::string_view fileContentType) {
  const std::string name = FileNameOnly(file->path());
  AddStream(std::shared_ptr<ByteSource>(std::move(file)), name, fileContentType);
}

void FacebookUploadBody::AddStream(std::shared_ptr<ByteSource> source, std::string_view fileName,
                                   std::string_view fileContentType) {
  std::string head = "\r\n--";
  head += Boundary();
  head += "\r\nContent-Disposition: form-data; filename=\"";
  // A quote or line break in the name would end the header early.
  head += QuoteSafeFileName(fileName);
  head += "\"\r\nContent-Type: ";
  head += fileContentType;
  head += "\r\n\r\n";
  Append(head);
  AppendSource(std::move(source));
  NoteFilePart();
}

}  // namespace skylift
