#include "sim/input/score_input.h"

#include <algorithm>
#include <cctype>

#include "sim/common/input_error.h"
#include "sim/common/user_files.h"
#include "sim/input/musicxml_archive.h"
#include "sim/input/musicxml_import.h"
#include "sim/input/score_json.h"
#include "sim/input/synthetic_score.h"

namespace sim {
namespace {

// Where the text proper starts: after a UTF-8 byte-order mark and white space.
size_t TextStart(const std::string& bytes) {
    return bytes.find_first_not_of(" \t\r\n", bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
}

// The root element's name of an XML document, past its declaration, comments, processing
// instructions and document type; empty where the text is not XML that far.
std::string RootElement(const std::string& bytes, size_t at) {
    while (at < bytes.size() && bytes[at] == '<') {
        if (bytes.compare(at, 4, "<!--") == 0) {
            at = bytes.find("-->", at + 4);
            if (at == std::string::npos) return "";
            at += 3;
        } else if (bytes.compare(at, 2, "<?") == 0) {
            at = bytes.find("?>", at + 2);
            if (at == std::string::npos) return "";
            at += 2;
        } else if (bytes.compare(at, 2, "<!") == 0) {  // the document type, with any internal subset
            int depth = 0;
            for (++at; at < bytes.size() && (bytes[at] != '>' || depth > 0); ++at) depth += bytes[at] == '[' ? 1 : bytes[at] == ']' ? -1 : 0;
            if (at >= bytes.size()) return "";
            ++at;
        } else {
            const size_t end = bytes.find_first_of(" \t\r\n/>", at + 1);
            return bytes.substr(at + 1, (end == std::string::npos ? bytes.size() : end) - at - 1);
        }
        at = bytes.find_first_not_of(" \t\r\n", at);
    }
    return "";
}

// The first characters of a document in UTF-16 or UTF-32, told as XML tells them (its byte
// order mark, else how "<" is written), as one byte each: enough to read its markup's ASCII.
// A document in a one-byte encoding as it is.
std::string MarkupView(const std::string& bytes) {
    auto starts = [&](const char* prefix, size_t length) { return bytes.compare(0, length, prefix, length) == 0; };
    size_t skip = 0, stride = 1, lane = 0;
    if (starts("\xFF\xFE\0\0", 4)) skip = 4, stride = 4, lane = 0;
    else if (starts("\0\0\xFE\xFF", 4)) skip = 4, stride = 4, lane = 3;
    else if (starts("\xFF\xFE", 2)) skip = 2, stride = 2, lane = 0;
    else if (starts("\xFE\xFF", 2)) skip = 2, stride = 2, lane = 1;
    else if (starts("<\0\0\0", 4)) stride = 4, lane = 0;
    else if (starts("\0\0\0<", 4)) stride = 4, lane = 3;
    else if (starts("<\0", 2)) stride = 2, lane = 0;
    else if (starts("\0<", 2)) stride = 2, lane = 1;
    if (stride == 1) return bytes;
    std::string view;
    for (size_t at = skip + lane; at < bytes.size() && view.size() < (1u << 20); at += stride) view += bytes[at];
    return view;
}

struct ScoreReader {
    ScoreFormat format;
    const char* suffixes[2];  // by which a file whose content tells nothing is taken for this format
    LoadedScore (*read)(const std::string& bytes, const std::string& file);
};

LoadedScore ReadJson(const std::string& bytes, const std::string& file) {
    MeasureNumbers numbers;
    standin::Score score = ParseScoreJson(bytes, file, &numbers);
    return {std::move(score), {}, file, OnlyWhereTheyDiffer(numbers), {}, {}, {}};
}

LoadedScore ReadMusicXml(const std::string& bytes, const std::string& file) {
    ImportedScore imported = ImportMusicXmlBytes(bytes, file);
    // The parts by name, as a musician knows the score (the first eight, then how many more).
    std::string names;
    for (size_t k = 0; k < imported.partNames.size() && k < 8; ++k) names += (k == 0 ? " (" : ", ") + imported.partNames[k];
    if (imported.partNames.size() > 8) names += " and " + std::to_string(imported.partNames.size() - 8) + " more";
    if (!names.empty()) names += ")";
    std::string summary = file + ": " + std::to_string(imported.parts) + " parts" + names + ", " + std::to_string(imported.score.staves) + " staves, " +
                          std::to_string(imported.score.measures) + " measures, " + std::to_string(imported.entries) + " entries";
    if (!imported.measureNumbers.empty())
        summary += ", measures printed " + imported.measureNumbers.front() + " to " + imported.measureNumbers.back();
    std::string archive = imported.archiveMember.empty() ? std::string() : bytes;
    return {std::move(imported.score), std::move(imported.warnings), std::move(summary), std::move(imported.measureNumbers),
            {true, std::move(imported.document), std::move(archive), std::move(imported.archiveMember), std::move(imported.notePlaces)},
            std::move(imported.staffNames), std::move(imported.staffAbbreviations)};
}

constexpr ScoreReader kReaders[] = {
    {ScoreFormat::kJson, {".json", nullptr}, ReadJson},
    {ScoreFormat::kMusicXml, {".musicxml", ".xml"}, ReadMusicXml},
    {ScoreFormat::kCompressedMusicXml, {".mxl", nullptr}, ReadMusicXml},
};

}  // namespace

ScoreFormat DetectScoreFormat(const std::string& bytes, const std::string& path) {
    if (IsZipArchive(bytes)) return ScoreFormat::kCompressedMusicXml;
    const std::string markup = MarkupView(bytes);
    const size_t start = TextStart(markup);
    if (start != std::string::npos && markup[start] == '{') return ScoreFormat::kJson;
    if (start != std::string::npos && markup[start] == '<') {
        const std::string root = RootElement(markup, start);
        // A document whose root cannot be told is left to the MusicXML reader, which says where it breaks.
        if (root.empty() || root == "score-partwise" || root == "score-timewise") return ScoreFormat::kMusicXml;
        throw InputError(path + ": an XML document whose root element is <" + root +
                         ">, which quorla-sim does not read (MusicXML's is <score-partwise> or <score-timewise>)");
    }
    for (const ScoreReader& reader : kReaders)
        for (const char* suffix : reader.suffixes)
            if (suffix != nullptr && NameEndsWith(path, suffix)) return reader.format;
    throw InputError(path + ": not a score quorla-sim reads: neither a JSON score, MusicXML nor compressed MusicXML (.mxl)");
}

LoadedScore LoadScore(const ScoreSource& source) {
    if (!source.generate.empty()) return {GenerateScore(source.generate), {}, "generated score " + source.generate, {}, {}, {}, {}};
    if (source.sample) return {standin::SampleScore(), {}, "the built-in sample score", {}, {}, {}, {}};
    if (source.scoreFile.empty())
        throw InputError("no score: name one with --score FILE (or as the word after the command), --generate MEASURESxSTAVES, "
                         "or --sample for the built-in sample");
    const std::string bytes = ReadInput(source.scoreFile, source.mostInputMegabytes << 20);
    const ScoreFormat format = DetectScoreFormat(bytes, source.scoreFile);
    for (const ScoreReader& reader : kReaders)
        if (reader.format == format) return reader.read(bytes, source.scoreFile);
    throw InputError(source.scoreFile + ": no reader for its format");
}

}  // namespace sim
