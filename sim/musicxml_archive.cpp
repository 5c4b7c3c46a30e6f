/*
 * Opens a compressed MusicXML archive held in memory and returns the score member it names. The
 * container member is read and parsed to find the first rootfile's path, and that member is then
 * read. Both reads go through one helper that refuses a member inflating past a fixed bound. Every
 * failure is raised as InputError naming the file and the member.
 */
#include "sim/musicxml_archive.h"

#include <zip.h>

#include <memory>
#include <pugixml.hpp>

#include "sim/input_error.h"

namespace sim {
namespace {

// 64 MiB, or 67108864 bytes, checked both against the size a member declares and against the bytes
// actually inflated.
constexpr zip_uint64_t kMostInflatedBytes = zip_uint64_t{64} << 20;
constexpr const char* kContainer = "META-INF/container.xml";

struct ArchiveCloser {
    // Discarding closes the archive without writing anything back, which suits an archive opened
    // read-only.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};

// The message is copied out before the error is finalised, because finalising releases the text
// the message points to.
std::string Describe(zip_error_t* error) {
    const std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

// A member's bytes, read to at most 64 MB whatever its header claims.
std::string ReadMember(zip_t* archive, const std::string& name, const std::string& file) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    if (index < 0) throw InputError(file + ": " + name + ": not in the archive");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
        stat.size > kMostInflatedBytes)
        throw InputError(file + ": " + name + ": inflates to more than 64 MB");
    const std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!member) throw InputError(file + ": " + name + ": cannot be opened (" + zip_strerror(archive) + ")");
    std::string bytes;
    char chunk[65536];
    // The declared size can be absent or false, so the count is checked again as chunks arrive; a
    // member may overshoot by at most one 64 KiB chunk before the throw.
    for (;;) {
        const zip_int64_t got = zip_fread(member.get(), chunk, sizeof chunk);
        if (got < 0) throw InputError(file + ": " + name + ": cannot be read (" + zip_file_strerror(member.get()) + ")");
        if (got == 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
        if (bytes.size() > kMostInflatedBytes) throw InputError(file + ": " + name + ": inflates to more than 64 MB");
    }
    return bytes;
}

}  // namespace

bool IsZipArchive(const std::string& bytes) { return bytes.rfind("PK\x03\x04", 0) == 0; }

ArchivedScore ReadCompressedMusicXml(const std::string& bytes, const std::string& file) {
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 the source borrows `bytes` without copying, so the archive must be discarded
    // before `bytes` goes away, which the local unique_ptr ensures.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) throw InputError(file + ": not a ZIP archive (" + Describe(&error) + ")");
    const std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // Only a failed open leaves the source to the caller to free; once the open succeeds, the
        // archive owns the source.
        zip_source_free(source);
        throw InputError(file + ": not a ZIP archive (" + Describe(&error) + ")");
    }
    zip_error_fini(&error);

    if (zip_name_locate(archive.get(), kContainer, 0) < 0)
        throw InputError(file + ": " + kContainer + ": missing; a compressed MusicXML file names its score there");
    const std::string container = ReadMember(archive.get(), kContainer, file);
    pugi::xml_document document;
    if (!document.load_buffer(container.data(), container.size()))
        throw InputError(file + ": " + kContainer + ": not well-formed XML");
    const pugi::xml_node rootfile = document.select_node("/container/rootfiles/rootfile").node();
    const std::string member = rootfile.attribute("full-path").value();
    if (member.empty()) throw InputError(file + ": " + kContainer + ": names no rootfile");
    if (zip_name_locate(archive.get(), member.c_str(), 0) < 0)
        throw InputError(file + ": " + member + ": named by " + kContainer + " but not in the archive");
    return {member, ReadMember(archive.get(), member, file)};
}

}  // namespace sim
