// The product itself: regionflags.dll for 32-bit Windows, as users install it, loaded by the
// stand-in editor's own PE loader in the 32-bit build under qemu-i386, every call into it
// through the gate. And the loader and the gate themselves, on images they must refuse and
// on plug-ins whose fault only the gate sees.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "editor/pe/call_gate.h"
#include "editor/pe/pe_image.h"
#include "editor/plugin.h"
#include "editor/standin_editor.h"
#include "editor/walk_model.h"

namespace {

namespace fs = std::filesystem;
using namespace standin;

// Reads the whole file as binary into a string; a file that cannot be opened yields an empty
// string, since the stream hands out no characters.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gate breaches and load options are shared state that outlives a single test, so each test starts
// from cleared values and must clear, before TearDown, any breach it expects.
class WindowsDll : public ::testing::Test {
protected:
    void SetUp() override {
        pe::GateBreaches().clear();
        // Resets the options so that a relocated load requested by an earlier test does not carry
        // into this one.
        pe::NextLoadOptions() = {};
        // The process id in the folder name keeps test processes that run at the same time out of
        // each other's files.
        folder = fs::temp_directory_path() / ("windows-dll-test-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        // Unloads before the breach check, because unloading runs the DLL's detach through the
        // gate, and that call can record a breach too.
        UnloadPlugin(plugin);
        SetCurrentEditor(nullptr);
        // The streamed message is built only when the check fails, so front() is read only from a
        // list that is not empty.
        EXPECT_TRUE(pe::GateBreaches().empty()) << pe::GateBreaches().front();
        fs::remove_all(folder);
    }
    // Any earlier plug-in is unloaded first, so a test can call Load repeatedly; the options are
    // set just before LoadPlugin because they apply to the next load only.
    void Load(const std::string& path, bool relocated = false) {
        UnloadPlugin(plugin);
        pe::NextLoadOptions().avoidPreferredBase = relocated;
        std::string error;
        plugin = LoadPlugin(path, error);
        ASSERT_NE(plugin.library, nullptr) << error;
    }
    // Treats the library handle as the loader's pe::Image, so it means something only after a
    // successful Load.
    const pe::Image& Image() const { return *static_cast<const pe::Image*>(plugin.library); }

    Plugin plugin;
    fs::path folder;
};

using ProductDll = WindowsDll;

// For both bases and each of commands 0 to 3, the score the DLL leaves must match, frame by frame,
// what the model computes for the same selection: staves 1 to 2, measures 2 to 3, positions 256 to
// 768.
TEST_F(ProductDll, RunsEveryCommandAtItsPreferredBaseAndRelocated) {
    const Selection selection{
        .startStaff = 1, .startMeasure = 2, .startPosition = 256, .endStaff = 2, .endMeasure = 3, .endPosition = 768};
    for (const bool relocated : {false, true}) {
        SCOPED_TRACE(relocated ? "relocated" : "at its preferred base");
        Load(REGIONFLAGS_I686_DLL, relocated);
        // The image sits at its preferred base exactly when no relocation was asked for.
        EXPECT_EQ(pe::MappedBase(Image()) == pe::PreferredBase(Image()), !relocated);
        for (int16_t command = 0; command < 4; ++command) {
            SCOPED_TRACE(command);
            // A fresh editor and expected score for each command, so the effects of earlier
            // commands do not build up.
            Editor editor(SampleScore());
            Score expected = SampleScore();
            model::ForEachCell(selection, [&](int staff, int measure) {
                for (int layer = 0; layer < kLayers; ++layer) {
                    auto& entries = expected.At(staff, measure, layer).entries;
                    // The model rewrites each layer's entries in place as raw bytes, cell by cell
                    // and layer by layer, as the DLL is expected to do.
                    model::ApplyCommand(command, selection, measure, reinterpret_cast<uint8_t*>(entries.data()),
                                        static_cast<int>(entries.size()));
                }
            });
            ASSERT_EQ(RunCommand(plugin.invoke, editor, command, selection), 1);
            for (size_t f = 0; f < expected.frames.size(); ++f) {
                ASSERT_EQ(editor.score.frames[f].header, expected.frames[f].header) << "frame " << f;
                ASSERT_EQ(editor.score.frames[f].entries, expected.frames[f].entries) << "frame " << f;
            }
            EXPECT_TRUE(editor.faults.empty()) << editor.faults.front();
            // Every loan the editor handed out during the command must have been returned.
            EXPECT_EQ(editor.OpenLoans(), 0);
        }
    }
}

TEST_F(ProductDll, FillsEachMenuRecordAndNotOneByteMore) {
    Load(REGIONFLAGS_I686_DLL);
    const char* texts[] = {"Spacing OFF", "Spacing ON", "Playback OFF", "Playback ON"};
    for (int16_t index = 0; index < 6; ++index) {
        SCOPED_TRACE(index);
        std::array<uint8_t, 256> record;
        // 0xEE marks untouched bytes, so any write the DLL makes outside its fields shows up.
        record.fill(0xEE);
        const int16_t filled = plugin.enumerate(0, index, record.data());
        // Indices 4 and 5 lie past the four items: the DLL must answer 0 and leave all 256 bytes
        // as they were.
        if (index >= 4) {
            EXPECT_EQ(filled, 0);
            for (uint8_t byte : record) ASSERT_EQ(byte, 0xEE);
            continue;
        }
        ASSERT_EQ(filled, 1);
        const std::string text = texts[index];
        for (size_t field : {0u, 128u}) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + field)), text);
            // Each text is zero-padded to 64 bytes in both copies; for "Spacing ON" (10
            // characters), bytes 10 to 63 and 138 to 191 must be 0.
            for (size_t k = text.size(); k < 64; ++k) ASSERT_EQ(record[field + k], 0) << field + k;
        }
        EXPECT_EQ(ReadLE(record.data() + 192, 2), 1u);
        EXPECT_EQ(ReadLE(record.data() + 194, 2), 0u);
        // The record ends at byte 196, so nothing from there on may change.
        for (size_t k = 196; k < record.size(); ++k) ASSERT_EQ(record[k], 0xEE) << k;
    }
}

TEST_F(ProductDll, FetchesTheEditorsModuleOnceAndLooksUpEachServiceOnce) {
    Load(REGIONFLAGS_I686_DLL);
    Editor editor(SampleScore());
    ASSERT_EQ(RunCommand(plugin.invoke, editor, 0, WholeScore(editor.score)), 1);
    ASSERT_EQ(RunCommand(plugin.invoke, editor, 2, WholeScore(editor.score)), 1);
    // A multiset, so a name looked up twice across the two commands would appear twice and fail
    // the comparison; the lookups evidently persist from one call to the next.
    const std::multiset<std::string> looked(pe::Kernel32Calls().lookups.begin(), pe::Kernel32Calls().lookups.end());
    const std::multiset<std::string> expected = {"QL_StartMassEdit", "QL_MassEditProgress", "QL_EndMassEdit",
                                                 "QL_GetShowLayer",  "QL_LoadTGF",          "QL_SaveTGF",
                                                 "QL_FreeTGF"};
    EXPECT_EQ(looked, expected);
    EXPECT_EQ(pe::Kernel32Calls().moduleHandleCalls, 1);
}

TEST_F(ProductDll, RefusesEveryCommandWhenTheEditorLacksAService) {
    for (const char* missing : {"QL_StartMassEdit", "QL_MassEditProgress", "QL_EndMassEdit", "QL_GetShowLayer",
                                "QL_LoadTGF", "QL_SaveTGF", "QL_FreeTGF"}) {
        SCOPED_TRACE(missing);
        // Each round reloads the image so that lookups cached by the previous round cannot hide
        // the missing service.
        Load(REGIONFLAGS_I686_DLL);  // a fresh image: nothing looked up yet
        Editor editor(SampleScore());
        editor.settings.missingServices = {missing};
        for (int16_t command = 0; command < 4; ++command)
            EXPECT_EQ(RunCommand(plugin.invoke, editor, command, WholeScore(editor.score)), 0);
        // No editor service was called at all, not even the ones that are present.
        EXPECT_TRUE(editor.calls.empty());
    }
}

// The headers' places the refusals below are made at.
uint32_t PeHeader(const std::string& image) { return static_cast<uint32_t>(ReadLE(reinterpret_cast<const uint8_t*>(image.data()) + 0x3C, 4)); }

// Data directories start 96 bytes into a PE32 optional header (24 bytes past the PE signature), 8
// bytes each, address then size; this gives directory 9 (TLS), 13 (delay-load) or 14 (managed) a
// nonzero address and size.
std::string WithDirectory(std::string image, int directory) {
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    WriteLE(bytes + PeHeader(image) + 24 + 96 + 8 * directory, 4, 0x1000);
    WriteLE(bytes + PeHeader(image) + 24 + 96 + 8 * directory + 4, 4, 0x40);
    return image;
}

std::string WithMachine(std::string image, uint16_t machine) {
    // The machine field is the first field after the 4-byte PE signature.
    WriteLE(reinterpret_cast<uint8_t*>(image.data()) + PeHeader(image) + 4, 2, machine);
    return image;
}

TEST_F(WindowsDll, TheLoaderRefusesWhatTheEditorCannotServeAndSaysWhat) {
    const std::string product = Bytes(REGIONFLAGS_I686_DLL);
    struct Case {
        const char* name;
        std::string image;
        std::string message;
    };
    // The cut to 0x100 bytes is why the message reports 256; "MZ" is two bytes, short of the
    // header offset stored at 0x3C.
    const std::vector<Case> cases = {
        {"truncated headers", product.substr(0, 0x100), "truncated: the optional header lies beyond the end of the file (256 bytes)"},
        {"truncated sections", product.substr(0, product.size() / 2), "truncated: a section's data lies beyond the end of the file"},
        {"a TLS directory", WithDirectory(product, 9), "a TLS directory"},
        {"delay-load imports", WithDirectory(product, 13), "delay-load imports"},
        {"a managed image", WithDirectory(product, 14), "a managed (.NET) image"},
        {"an x86-64 image", WithMachine(product, 0x8664), "machine 0x8664 (x86-64), not i386"},
        {"another import", Bytes(FAULTY_DLL_FOLDER "/faulty_extra_import.dll"), "imports USER32.dll!MessageBoxA"},
        {"no image at all", "MZ", "truncated: the offset of the PE header lies beyond the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "refused.dll";
        // The temporary stream closes at the end of the statement, flushing the file before
        // LoadPlugin reads it.
        std::ofstream(file, std::ios::binary) << c.image;
        std::string error;
        Plugin refused = LoadPlugin(file.string(), error);
        EXPECT_EQ(refused.library, nullptr);
        // The error must name the file followed by the specific reason.
        EXPECT_NE(error.find(file.string() + ": " + c.message), std::string::npos) << error;
    }
}

// Each rule of the gate has a DLL that breaks it alone: each callee-saved register, the
// stack pointer as cdecl and as stdcall leave it, the direction flag, the x87 unit.
TEST_F(WindowsDll, TheGateCatchesEachBreachOfTheCallingConventionAndNothingElse) {
    struct Case {
        const char* dll;
        const char* breach;
    };
    const std::string status = "QuorlaExtensionGetMenuStatus: ";
    const Case cases[] = {
        {"faulty_stdcall_return.dll", "the stack pointer moved by 4 bytes over the call; cdecl leaves it moved by 0"},
        {"faulty_clobbered_ebx.dll", "ebx not kept (0x5EB0B0B0 before the call, 0x0BADBEEF after)"},
        {"faulty_clobbered_esi.dll", "esi not kept (0x51515151 before the call, 0x0BADBEEF after)"},
        {"faulty_clobbered_edi.dll", "edi not kept (0xD1D1D1D1 before the call, 0x0BADBEEF after)"},
        {"faulty_clobbered_ebp.dll", "ebp not kept (0xEB9EB9EB before the call, 0x0BADBEEF after)"},
        {"faulty_direction_flag.dll", "the direction flag left set"},
        {"faulty_x87_left.dll", "the x87 register stack left holding 1 value"},
        {"faulty_x87_control.dll", "the x87 control word not kept (0x037F before the call, 0x0F7F after)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dll);
        Load(std::string(FAULTY_DLL_FOLDER "/") + c.dll);
        // Version and init go through the gate without a breach, so that the one breach that
        // follows belongs to GetMenuStatus alone.
        EXPECT_EQ(plugin.version(0), 0x07000000u);
        EXPECT_EQ(plugin.init(0, 0), 1);
        EXPECT_TRUE(pe::GateBreaches().empty()) << pe::GateBreaches().front();
        EXPECT_EQ(plugin.getMenuStatus(0), 1);
        // Exactly one breach: the gate must report the DLL's single fault and nothing more.
        EXPECT_EQ(pe::GateBreaches(), std::vector<std::string>{status + c.breach});
        // Clears the list so that the next case, and TearDown, start empty.
        pe::GateBreaches().clear();
    }
    // The DLL's entry point is stdcall: one that returns as cdecl leaves its three arguments.
    Load(FAULTY_DLL_FOLDER "/faulty_cdecl_entry.dll");
    // The entry point runs during Load, for attach; 12 is three 4-byte arguments that a stdcall
    // callee would have popped.
    EXPECT_EQ(pe::GateBreaches(), std::vector<std::string>{"the DLL's entry point (attach): the stack pointer moved by 0 "
                                                            "bytes over the call; stdcall leaves it moved by 12"});
    pe::GateBreaches().clear();
    UnloadPlugin(plugin);
    // The detach reruns the same entry point and records the same breach again, which must also be
    // cleared.
    pe::GateBreaches().clear();  // the detach, the same breach again
}

// What Windows accepts, the loader accepts too: the library's name in any case, a DLL
// without relocations at its preferred base, a section whose file data runs past its
// virtual size (only the virtual size is mapped). What it cannot serve it refuses.
TEST_F(WindowsDll, TheLoaderAcceptsWhatWindowsAcceptsAndRefusesWhatItCannotServe) {
    Load(FAULTY_DLL_FOLDER "/faulty_lowercase_kernel32.dll");
    // Init answers 1 only if the lowercase import was resolved to GetModuleHandleA.
    EXPECT_EQ(plugin.init(0, 0), 1) << "GetModuleHandleA from kernel32.dll not served";

    Load(FAULTY_DLL_FOLDER "/faulty_no_relocations.dll");
    EXPECT_EQ(plugin.version(0), 0x07000000u);
    UnloadPlugin(plugin);
    std::string error;
    pe::NextLoadOptions().avoidPreferredBase = true;
    // Calls LoadPlugin directly rather than Load, so the options set above must be reset by hand
    // afterwards.
    EXPECT_EQ(LoadPlugin(FAULTY_DLL_FOLDER "/faulty_no_relocations.dll", error).library, nullptr);
    EXPECT_NE(error.find("no base relocations, and its preferred base 0x"), std::string::npos) << error;
    // Without this reset, the next load would also be kept away from its preferred base.
    pe::NextLoadOptions() = {};

    EXPECT_EQ(LoadPlugin(FAULTY_DLL_FOLDER "/faulty_import_by_ordinal.dll", error).library, nullptr);
    EXPECT_NE(error.find("imports KERNEL32.dll ordinal 523; the editor serves only KERNEL32.dll's GetModuleHandleA and "
                         "GetProcAddress, by name"),
              std::string::npos)
        << error;

    // The product with its first section's file data stretched over every byte after it.
    std::string stretched = Bytes(REGIONFLAGS_I686_DLL);
    auto* bytes = reinterpret_cast<uint8_t*>(stretched.data());
    const uint32_t pe = static_cast<uint32_t>(ReadLE(bytes + 0x3C, 4));
    // The first section header follows the optional header, whose size is at offset 20 of the PE
    // header.
    uint8_t* first = bytes + pe + 24 + ReadLE(bytes + pe + 20, 2);
    // In a section header, the virtual size is at offset 8 and the offset of the raw data at 20.
    const uint32_t virtualSize = static_cast<uint32_t>(ReadLE(first + 8, 4)), rawAt = static_cast<uint32_t>(ReadLE(first + 20, 4));
    // Guarantees the stretched size really exceeds the virtual size; otherwise the case would not
    // be exercised.
    ASSERT_GT(stretched.size() - rawAt, virtualSize);
    // The raw size now runs exactly to the end of the file, so no truncation refusal applies, yet
    // it is larger than what gets mapped.
    WriteLE(first + 16, 4, static_cast<uint32_t>(stretched.size() - rawAt));
    const fs::path file = folder / "stretched.dll";
    std::ofstream(file, std::ios::binary) << stretched;
    Load(file.string());
    Editor editor(SampleScore());
    EXPECT_EQ(RunCommand(plugin.invoke, editor, 2, WholeScore(editor.score)), 1);
    EXPECT_TRUE(editor.faults.empty());
    // The command still runs in full on the stretched image, storing the same frames.
    EXPECT_EQ(editor.counts.framesStored, 16);
}

}  // namespace
