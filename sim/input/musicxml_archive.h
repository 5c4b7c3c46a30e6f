#pragma once
// Compressed MusicXML (.mxl): a ZIP archive whose META-INF/container.xml names the score
// inside as its first rootfile. Read with libzip; nothing here inflates by hand.

#include <string>

namespace sim {

// Whether these bytes are a ZIP archive, by the signature a ZIP file starts with.
inline bool IsZipArchive(const std::string& bytes) { return bytes.rfind("PK\x03\x04", 0) == 0; }

struct ArchivedScore {
    std::string member;  // the rootfile's path in the archive
    std::string text;
};

// The score an .mxl archive holds. A bad archive (not a ZIP, no container, no rootfile, a
// rootfile missing from the archive, a member inflating beyond 64 MB, damaged data) throws
// one InputError naming `file` and the member.
ArchivedScore ReadCompressedMusicXml(const std::string& bytes, const std::string& file);

// An .mxl archive's bytes holding `text` as its score: `archive` (an .mxl file's bytes) with
// the member `member` replaced and every other member kept, or where `archive` is empty, a
// new archive of the score as `member` and the container naming it.
std::string ArchiveWithScore(const std::string& archive, const std::string& member, const std::string& text);

}  // namespace sim
