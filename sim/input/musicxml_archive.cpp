/*
 * Reads and writes compressed MusicXML: a ZIP archive whose META-INF/container.xml names the
 * score's member in its first rootfile's full-path attribute. ReadCompressedMusicXml opens the
 * archive from memory, parses the container with pugixml while XML memory is watched, and returns
 * the named member and its bytes, each member capped at 64 MB inflated. ArchiveWithScore returns
 * the archive with the score member's text replaced; with no archive it builds a new one with
 * mimetype and container first, dating every member once so the same run writes the same bytes.
 */
#include "sim/input/musicxml_archive.h"

#include <zip.h>

#include "sim/common/output_date.h"

#include <memory>
#include <pugixml.hpp>

#include "sim/common/input_error.h"
#include "sim/common/xml_memory.h"

namespace sim {
namespace {

constexpr zip_uint64_t kMostInflatedBytes = zip_uint64_t{64} << 20;
constexpr const char* kContainer = "META-INF/container.xml";

// zip_discard closes without writing, so an archive dropped by an exception changes nothing.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};

// The message is copied before zip_error_fini frees it.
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
    // The header's size only refuses early and may be false. The loop below counts what actually
    // inflates, so a member can exceed the limit by up to one 64 KB chunk before it is refused,
    // but is never returned.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
        stat.size > kMostInflatedBytes)
        throw InputError(file + ": " + name + ": inflates to more than 64 MB");
    const std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!member) throw InputError(file + ": " + name + ": cannot be opened (" + zip_strerror(archive) + ")");
    std::string bytes;
    char chunk[65536];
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

ArchivedScore ReadCompressedMusicXml(const std::string& bytes, const std::string& file) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) throw InputError(file + ": not a ZIP archive (" + Describe(&error) + ")");
    const std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // When the open fails, libzip leaves the source with the caller, so it is freed here; on
        // success the archive owns it.
        zip_source_free(source);
        throw InputError(file + ": not a ZIP archive (" + Describe(&error) + ")");
    }
    zip_error_fini(&error);

    if (zip_name_locate(archive.get(), kContainer, 0) < 0)
        throw InputError(file + ": " + kContainer + ": missing; a compressed MusicXML file names its score there");
    const std::string container = ReadMember(archive.get(), kContainer, file);
    WatchXmlMemory();
    pugi::xml_document document;
    const bool loaded = static_cast<bool>(document.load_buffer(container.data(), container.size()));
    // This is checked before `loaded`, so a document cut short by a lack of memory throws
    // bad_alloc rather than being called malformed XML.
    ThrowIfXmlLackedMemory();
    if (!loaded) throw InputError(file + ": " + kContainer + ": not well-formed XML");
    // XPath takes the first rootfile. With none, the null node's attribute value is empty, and the
    // check below refuses it.
    const pugi::xml_node rootfile = document.select_node("/container/rootfiles/rootfile").node();
    const std::string member = rootfile.attribute("full-path").value();
    if (member.empty()) throw InputError(file + ": " + kContainer + ": names no rootfile");
    if (zip_name_locate(archive.get(), member.c_str(), 0) < 0)
        throw InputError(file + ": " + member + ": named by " + kContainer + " but not in the archive");
    return {member, ReadMember(archive.get(), member, file)};
}

std::string ArchiveWithScore(const std::string& archive, const std::string& member, const std::string& text) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty `archive` makes a new one, opened with ZIP_CREATE | ZIP_TRUNCATE. Otherwise the
    // given bytes are opened for change, and only the score member is replaced.
    zip_source_t* bytes = zip_source_buffer_create(archive.empty() ? nullptr : archive.data(), archive.size(), 0, &error);
    if (bytes == nullptr) throw InputError("cannot make a compressed MusicXML file (" + Describe(&error) + ")");
    zip_source_keep(bytes);  // what zip_close writes is read back from it
    const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> written(bytes, zip_source_free);
    zip_t* opened = zip_open_from_source(bytes, archive.empty() ? ZIP_CREATE | ZIP_TRUNCATE : 0, &error);
    if (opened == nullptr) throw InputError("cannot make a compressed MusicXML file (" + Describe(&error) + ")");
    std::unique_ptr<zip_t, ArchiveCloser> zip(opened);
    // Each member's bytes are referenced, not copied, so `data` must live until zip_close.
    // ZIP_FL_OVERWRITE replaces a member of the same name.
    auto add = [&](const std::string& name, const std::string& data, bool stored) {
        zip_source_t* source = zip_source_buffer(zip.get(), data.data(), data.size(), 0);
        const zip_int64_t index =
            source == nullptr ? -1 : zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            if (source != nullptr) zip_source_free(source);
            throw InputError("cannot make a compressed MusicXML file (" + std::string(zip_strerror(zip.get())) + ")");
        }
        if (stored) zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    };
    const std::string container = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<container>\n  <rootfiles>\n    <rootfile full-path=\"" +
                                  member + "\" media-type=\"application/vnd.recordare.musicxml+xml\"/>\n  </rootfiles>\n</container>\n";
    const std::string mimetype = "application/vnd.recordare.musicxml";
    if (archive.empty()) {
        add("mimetype", mimetype, true);  // first and stored, as the format asks
        add(kContainer, container, false);
    }
    const time_t fixed = OutputDate();  // a new archive's members dated once for all
    // The score keeps its time in the archive, so that the same run writes the same bytes.
    zip_stat_t was;
    zip_stat_init(&was);
    // The old member's date is read before add replaces the member, so the rewritten score keeps
    // its time.
    const bool dated = !archive.empty() && zip_stat(zip.get(), member.c_str(), 0, &was) == 0 && (was.valid & ZIP_STAT_MTIME) != 0;
    add(member, text, false);
    if (dated) zip_file_set_mtime(zip.get(), static_cast<zip_uint64_t>(zip_name_locate(zip.get(), member.c_str(), 0)), was.mtime, 0);
    // In a new archive every member, score included, takes the one date from OutputDate.
    if (archive.empty())
        for (zip_int64_t k = 0; k < zip_get_num_entries(zip.get(), 0); ++k) zip_file_set_mtime(zip.get(), static_cast<zip_uint64_t>(k), fixed, 0);
    // On failure, zip still owns the archive and discards it; on success zip_close has freed it,
    // so it is released.
    if (zip_close(zip.get()) != 0) throw InputError("cannot make a compressed MusicXML file (" + std::string(zip_strerror(zip.get())) + ")");
    static_cast<void>(zip.release());
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(bytes, &stat) != 0 || zip_source_open(bytes) != 0)
        throw InputError("cannot make a compressed MusicXML file (the archive cannot be read back)");
    // The whole archive is read back in one read and refused if shorter than its stat size.
    std::string out(static_cast<size_t>(stat.size), '\0');
    const zip_int64_t got = zip_source_read(bytes, out.data(), stat.size);
    zip_source_close(bytes);
    if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) throw InputError("cannot make a compressed MusicXML file (short read)");
    return out;
}

}  // namespace sim
