/*
 * Plays the editor's side of the host interface for a plug-in under test and checks every call
 * against the interface's rules. RunCommand lends a region record and makes the editor current for
 * the call, then takes the record back. In between, the plug-in calls the services; each one may
 * log the call, checks its arguments through Enter, CheckHandle and Named, and keeps counts.
 * Frames come either from an arena with guard bytes or, with settings.guardPages, from
 * page-protected blocks where stray or late touches fault, and NameAddress says what such an
 * address belongs to.
 */
#include "editor/standin_editor.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "editor/low_arena.h"

namespace standin {
namespace {

constexpr size_t kGuardBytes = 32;
constexpr uint8_t kGuardByte = 0xA5;
// In arena mode a frame's block holds the header, a run of guard bytes, the entries, and then
// another run of guard bytes.
constexpr size_t kEntriesAt = kFrameHeaderBytes + kGuardBytes;

// Set only for the length of a run, read by ExportsNow, and cleared by the editor it points at
// when that editor is destroyed.
Editor* gCurrentEditor = nullptr;

// The call log formats every argument of every call: kept cheap, as a validator's level 4
// logs some hundred thousand calls a second.
std::string Hex(uint32_t value) {
    // Writes "0x" and eight upper-case digits, highest first, into exactly ten characters with no
    // terminator; e.g. 0x1F gives "0x0000001F".
    char text[10] = {'0', 'x'};
    for (int k = 0; k < 8; ++k) text[2 + k] = "0123456789ABCDEF"[(value >> (28 - 4 * k)) & 0xF];
    return std::string(text, sizeof text);
}

std::string Join(std::initializer_list<std::string> parts) {
    size_t length = 0;
    // Each part is counted with two for its separator, two more than needed, so the appends never
    // grow the string.
    for (const std::string& part : parts) length += part.size() + 2;
    std::string joined;
    joined.reserve(length);
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += ", ";
        joined += part;
    }
    return joined;
}

template <typename T>
std::string Num(T value) {
    // Twenty-four characters hold any 64-bit integer with its sign, so the result of to_chars is
    // used unchecked.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

}  // namespace

Editor* CurrentEditor() { return gCurrentEditor; }
void SetCurrentEditor(Editor* editor) { gCurrentEditor = editor; }

namespace {
std::set<std::string>& LackedFromStart() {
    static std::set<std::string> lacked;
    return lacked;
}
}  // namespace

// A null name and any name in the lacked set are never exported. With no editor current, every
// other name is exported; otherwise the current editor decides.
bool ExportsNow(const char* service) {
    if (service == nullptr || LackedFromStart().count(service) != 0) return false;
    return gCurrentEditor == nullptr || gCurrentEditor->Exports(service);
}

void LackFromStart(std::set<std::string> services) { LackedFromStart() = std::move(services); }

// Little-endian. Start reference, staff and measure are 16-bit words at 0, 2 and 4, and start
// position is 32 bits at 6. End staff, measure and position follow at 12, 14 and 16.
std::array<uint8_t, kRegionBytes> RegionBytes(const Selection& s) {
    std::array<uint8_t, kRegionBytes> bytes{};
    WriteLE(bytes.data() + 0, 2, s.startRef);
    WriteLE(bytes.data() + 2, 2, static_cast<uint16_t>(s.startStaff));
    WriteLE(bytes.data() + 4, 2, static_cast<uint16_t>(s.startMeasure));
    WriteLE(bytes.data() + 6, 4, static_cast<uint32_t>(s.startPosition));
    WriteLE(bytes.data() + 10, 2, 0xCCCC);  // the editor's own bytes, not read by the plug-in
    WriteLE(bytes.data() + 12, 2, static_cast<uint16_t>(s.endStaff));
    WriteLE(bytes.data() + 14, 2, static_cast<uint16_t>(s.endMeasure));
    WriteLE(bytes.data() + 16, 4, static_cast<uint32_t>(s.endPosition));
    return bytes;
}

int16_t RunCommand(QuorlaExtensionInvokeFunction* invoke, Editor& editor, int16_t index, const Selection& selection,
                   uint32_t unused1, uint32_t unused2) {
    // The record is lent before the editor turns current, so the thread and region checks are in
    // force from the plug-in's first call.
    const void* region = editor.LendRegion(selection);
    Editor* const previous = CurrentEditor();
    SetCurrentEditor(&editor);
    const int16_t result = invoke(unused1, index, region, unused2);
    // The previous editor is restored instead of cleared, so one run can nest inside another; the
    // record is taken back only after the call has returned.
    SetCurrentEditor(previous);
    editor.RegionReturned();  // the record is gone with this call
    return result;
}

int16_t RunCommandWithNoRegion(QuorlaExtensionInvokeFunction* invoke, Editor& editor, int16_t index) {
    // Nothing is lent here, so the services' checks against a region and the thread check run only
    // while regionLent_ and caller_ are set, which this path never does.
    Editor* const previous = CurrentEditor();
    SetCurrentEditor(&editor);
    const int16_t result = invoke(0, index, nullptr, 0);
    SetCurrentEditor(previous);
    return result;
}

Selection WholeScore(const Score& score) {
    Selection s;
    s.endStaff = static_cast<int16_t>(score.staves);
    s.endMeasure = static_cast<int16_t>(score.measures);
    return s;
}

Editor::Editor(Score s) : score(std::move(s)) {}

namespace {
// The region's three pages of the last editor that ended, for the next: a validator makes
// an editor per run, and mapping and guarding new pages each time cost it a tenth of a run.
// Its guard pages stay inaccessible, its record's page is inaccessible too.
std::atomic<uint8_t*> gSpareRegionPages{nullptr};
}  // namespace

// Blocks released in guard-page mode are unmapped here. Still-lent frames are freed only in that
// mode, since arena blocks go with arena_.
Editor::~Editor() {
    for (const ProtectedFrame& frame : protected_) FreeLow(const_cast<uint8_t*>(frame.block), frame.bytes);
    for (const LentFrame& lent : loans_)
        if (settings.guardPages) FreeLow(lent.second.block, lent.second.bytes);
    // The record's page is protected again, and the three pages are kept as the one spare if that
    // slot is empty; otherwise, or if another editor filled it first, they are freed.
    if (regionPages_ != nullptr) {
        ProtectLow(regionPages_ + PageBytes(), PageBytes());
        uint8_t* none = nullptr;
        if (!gSpareRegionPages.compare_exchange_strong(none, regionPages_)) FreeLow(regionPages_, 3 * PageBytes());
    }
    // ExportsNow must not reach an editor that is gone.
    if (gCurrentEditor == this) gCurrentEditor = nullptr;
}

const void* Editor::LendRegion(const Selection& selection) {
    // Cleared so that a fault found before the plug-in's first service call is not marked on the
    // previous command's last logged call.
    inService_ = false;
    selection_ = selection;
    // The copy is kept in every mode: it is the record itself when no pages are in use, and the
    // reference RegionReturned compares against.
    regionCopy_ = RegionBytes(selection);
    regionLent_ = true;
    regionReturned_ = false;
    caller_ = std::this_thread::get_id();
    uint8_t* record = regionCopy_.data();
    if (settings.guardPages) {
        const size_t page = PageBytes();
        // An ended editor's spare pages are taken before new ones are mapped. The first and third
        // pages are protected once, at allocation, and stay that way.
        if (regionPages_ == nullptr) regionPages_ = gSpareRegionPages.exchange(nullptr);
        if (regionPages_ == nullptr) {
            regionPages_ = static_cast<uint8_t*>(AllocateLow(3 * page));
            if (regionPages_ != nullptr) {
                ProtectLow(regionPages_, page);
                ProtectLow(regionPages_ + 2 * page, page);
            }
        }
        // If no pages can be had, the record is lent from the copy instead.
        if (regionPages_ != nullptr) {
            record = regionPages_ + 2 * page - kRegionBytes;  // a read past its end faults
            ProtectLow(regionPages_ + page, page, LowAccess::kReadWrite);  // inaccessible since the last return
            std::memcpy(record, regionCopy_.data(), kRegionBytes);
            // Read-only from here on, so a write by the plug-in faults at once.
            ProtectLow(regionPages_ + page, page, LowAccess::kRead);
        }
    }
    region_ = record;
    selectedRegion = record;
    return record;
}

void Editor::RegionReturned() {
    inService_ = false;  // what is found now is the command's, not one call's
    // Only a record lent from the pages is compared with the copy; equal bytes mean the plug-in
    // left it unchanged.
    if (region_ != regionCopy_.data()) {
        if (std::memcmp(region_, regionCopy_.data(), kRegionBytes) != 0) Named("changed the region record, which is lent read-only");
        ProtectLow(regionPages_ + PageBytes(), PageBytes());  // a touch after the return faults
    }
    regionReturned_ = true;
    regionLent_ = false;
    // With these cleared, Describe no longer calls any pointer the region, and Enter stops
    // checking the thread.
    selectedRegion = nullptr;
    caller_ = std::thread::id{};
}

// The cell is staff, measure, layer, but the text puts measure first; e.g. {2, 5, 0} gives
// "measure 5, staff 2, layer 0".
std::string CellText(const Cell& cell) {
    return "measure " + std::to_string(std::get<1>(cell)) + ", staff " + std::to_string(std::get<0>(cell)) + ", layer " +
           std::to_string(std::get<2>(cell));
}

// Writes with snprintf into fixed buffers, with no heap string. It looks at open loans first, then
// released blocks, then the region pages, and answers false for any other address.
bool Editor::NameAddress(const void* address, char* text, size_t bytes) const {
    const auto* at = static_cast<const uint8_t*>(address);
    auto cellText = [](const Cell& c, char* into, size_t n) {
        std::snprintf(into, n, "measure %d, staff %d, layer %d", std::get<1>(c), std::get<0>(c), std::get<2>(c));
    };
    char cell[80];
    for (const LentFrame& lent : loans_) {
        const Loan& loan = lent.second;
        if (at < loan.block || at >= loan.block + loan.bytes) continue;
        cellText(loan.cell, cell, sizeof cell);
        const uint8_t* header = static_cast<const uint8_t*>(lent.first);
        // In guard-page mode the header ends a read-only page, so a fault inside it is a write;
        // anything else before the entries lies on the guard page or in front of them.
        if (at < loan.entries && at >= header && at < header + kFrameHeaderBytes)
            std::snprintf(text, bytes, "the header of the frame of %s, lent read-only, written", cell);
        else if (at < loan.entries)
            std::snprintf(text, bytes, "the frame of %s: read or written before its entries", cell);
        else
            std::snprintf(text, bytes, "the frame of %s: read or written past its %zu entries", cell, loan.entryCount);
        return true;
    }
    Cell released;
    if (ReleasedFrameAt(address, released)) {
        cellText(released, cell, sizeof cell);
        std::snprintf(text, bytes, "%s: frame touched after its release", cell);
        return true;
    }
    if (regionPages_ != nullptr && at >= regionPages_ && at < regionPages_ + 3 * PageBytes()) {
        // After the return the middle page is inaccessible, so any touch is a late use. Before it,
        // the page is read-only, so a fault inside the record is a write.
        if (regionReturned_)
            std::snprintf(text, bytes, "the region record touched after the entry point returned");
        else if (at >= region_ && at < region_ + kRegionBytes)
            std::snprintf(text, bytes, "the region record, lent read-only, written");
        else
            std::snprintf(text, bytes, "read or written outside the region record's %zu bytes", kRegionBytes);
        return true;
    }
    return false;
}

bool Editor::ReleasedFrameAt(const void* address, Cell& cell) const {
    const auto* byte = static_cast<const uint8_t*>(address);
    for (const ProtectedFrame& frame : protected_)
        if (byte >= frame.block && byte < frame.block + frame.bytes) {
            cell = frame.cell;
            return true;
        }
    return false;
}

std::vector<std::string> Editor::OpenLoanCells() const {
    std::vector<std::string> cells;
    for (const LentFrame& lent : loans_) cells.push_back(CellText(lent.second.cell));
    return cells;
}

// A linear search by the header's address, which is the pointer the plug-in hands back.
std::vector<Editor::LentFrame>::iterator Editor::FindLoan(const void* frame) {
    return std::find_if(loans_.begin(), loans_.end(), [frame](const LentFrame& lent) { return lent.first == frame; });
}

std::vector<Editor::LentFrame>::const_iterator Editor::FindLoan(const void* frame) const {
    return const_cast<Editor*>(this)->FindLoan(frame);
}

std::vector<std::string> Editor::CallTexts() const {
    std::vector<std::string> texts;
    for (const ServiceCall& call : calls) texts.push_back(call.text);
    return texts;
}

void Editor::Record(const std::string& service, const std::string& arguments, ServiceCall call) {
    call.service = service;
    call.text = service + "(" + arguments + ")";
    calls.push_back(std::move(call));
    // From here on, faults are marked on this call, the last in the log, until the region is lent
    // again or returned.
    inService_ = true;
}

void Editor::Fault(const std::string& fault) {
    faults.push_back(fault);
    // The call that broke the rule, marked where the call log shows it.
    if (settings.logCalls && inService_ && !calls.empty())
        calls.back().broke += (calls.back().broke.empty() ? "" : "; ") + fault;
}

void Editor::Named(const std::string& fault) {
    // Reported once per editor for each distinct text; the texts carry the arguments, so different
    // bad values are each reported.
    if (named_.insert(fault).second) Fault(fault);
}

void Editor::Enter(const char* service, uint32_t version) {
    lastService_ = service;
    if (version != regionflags::host::kHostCallVersion)
        Named(std::string(service) + " called with the version word " + Hex(version) + ", not " +
              Hex(regionflags::host::kHostCallVersion));
    // The thread is checked only while a region is lent, from LendRegion until RegionReturned.
    if (caller_ != std::thread::id{} && std::this_thread::get_id() != caller_)
        Named(std::string(service) + " called from another thread than the one that called the entry point");
}

void Editor::CheckHandle(const char* service, uint32_t handle) {
    // Checked against the handle StartMassEdit gave last; after EndMassEdit, any call is reported
    // as made outside an edit.
    if (!editOpen_) {
        Named(std::string(service) + " called with no mass edit open");
    } else if (handle != openHandle_) {
        Named(std::string(service) + " handed the mass-edit handle " + Hex(handle) + ", not the " + Hex(openHandle_) +
              " that QL_StartMassEdit answered");
    }
}

std::string Editor::Describe(const void* pointer) const {
    // Names pointers for the call log: a frame with serial 2 reads "frame2", or "frame2
    // (released)" once released in guard-page mode. Other pointers show their address.
    if (pointer == nullptr) return "null";
    if (pointer == selectedRegion) return "region";
    const auto loan = FindLoan(pointer);
    if (loan != loans_.end()) return "frame" + Num(loan->second.serial);
    if (const auto released = released_.find(pointer); released != released_.end())
        return "frame" + Num(released->second.serial) + " (released)";
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

uint32_t Editor::StartMassEdit(const void* region, uint32_t zero, uint32_t version) {
    // The call is logged before Enter, so faults found by the checks below are marked on it.
    if (settings.logCalls) Record("QL_StartMassEdit", Join({Describe(region), Num(zero), Hex(version)}));
    Enter("QL_StartMassEdit", version);
    if (regionLent_ && region != region_) Named("QL_StartMassEdit handed " + Describe(region) + ", not the region it was given");
    if (zero != 0) Named("QL_StartMassEdit handed " + Num(zero) + " where the interface passes 0");
    if (editOpen_) Named("a mass edit opened while another was open");
    ++counts.massEditsOpened;
    cancelled_ = false;  // a new edit: the user has not cancelled it
    // Each edit reports anew every service that goes on after a cancel.
    wentOn_.clear();
    // The first edit takes settings.firstHandle and each later edit the next number; e.g. a first
    // handle of 7 gives 7, then 8.
    if (!handleGiven_) nextHandle_ = settings.firstHandle;
    handleGiven_ = true;
    openHandle_ = nextHandle_++;
    editOpen_ = true;
    return openHandle_;
}

int16_t Editor::MassEditProgress(uint32_t handle, int16_t four, int16_t staff, int16_t measure, int16_t minusOne,
                                 uint32_t version) {
    if (settings.logCalls) {
        ServiceCall call;
        call.staff = staff;
        call.measure = measure;
        Record("QL_MassEditProgress", Join({Hex(handle), Num(four), Num(staff), Num(measure), Num(minusOne), Hex(version)}), call);
    }
    Enter("QL_MassEditProgress", version);
    CheckHandle("QL_MassEditProgress", handle);
    if (four != 4 || minusOne != -1)
        Named("QL_MassEditProgress handed " + Num(four) + " and " + Num(minusOne) + " where the interface passes 4 and -1");
    if (regionLent_ && (staff < selection_.startStaff || staff > selection_.endStaff || measure < selection_.startMeasure ||
                        measure > selection_.endMeasure))
        Named("progress for measure " + Num(measure) + ", staff " + Num(staff) + ", a cell outside the region");
    WentOnAfterCancel("QL_MassEditProgress");
    ++counts.progressCalls;
    if (onProgress) onProgress(staff, measure);
    // progressCalls counts every call in the editor's life, this one included; e.g. a
    // cancelAtProgressCall of 3 cancels at the third call.
    const bool cancel = counts.progressCalls == settings.cancelAtProgressCall ||
                        (settings.cancelRequested && settings.cancelRequested());
    // A progress answer of 0 in the settings means the default, 1.
    if (!cancel) return settings.progressAnswer != 0 ? settings.progressAnswer : int16_t{1};
    counts.cancelledAtStaff = staff;
    counts.cancelledAtMeasure = measure;
    cancelled_ = true;
    return 0;
}

// The user cancelled: the plug-in may release what it holds and close the edit, nothing more.
void Editor::WentOnAfterCancel(const char* service) {
    // Reported once per service in each edit, since wentOn_ is cleared when an edit opens.
    if (cancelled_ && wentOn_.insert(service).second)
        Fault(std::string("went on after the user cancelled (") + service + ")");
}

int16_t Editor::EndMassEdit(uint32_t handle, int16_t abandoned, uint32_t version) {
    if (settings.logCalls) Record("QL_EndMassEdit", Join({Hex(handle), Num(abandoned), Hex(version)}));
    Enter("QL_EndMassEdit", version);
    CheckHandle("QL_EndMassEdit", handle);
    ++counts.massEditsClosed;
    counts.lastEndAbandoned = abandoned;
    // Fault, not Named, so a wrong close after a cancel is reported at every edit.
    if (cancelled_ && abandoned != 1) Fault("closed the edit with " + Num(abandoned) + ", not as abandoned, after the user cancelled");
    if (!cancelled_ && abandoned != 0)
        Named("closed the edit with " + Num(abandoned) + ", not 0, though the user never cancelled");
    // Named once, whatever the number of frames: a plug-in that never releases holds them all.
    if (loans_.size() == 1)
        Named(CellText(loans_.front().second.cell) + ": the mass edit closed while the frame was still lent (never released with QL_FreeTGF)");
    else if (loans_.size() > 1)
        Named(CellText(loans_.front().second.cell) + " and " + Num(loans_.size() - 1) +
              " more: the mass edit closed while their frames were still lent (never released with QL_FreeTGF)");
    // The edit closes even when the handle was wrong, so later calls report no open edit.
    editOpen_ = false;
    return settings.endAnswer;
}

int16_t Editor::GetShowLayer(int16_t layer, uint32_t version) {
    if (settings.logCalls) {
        ServiceCall call;
        call.layer = layer;
        Record("QL_GetShowLayer", Join({Num(layer), Hex(version)}), call);
    }
    Enter("QL_GetShowLayer", version);
    WentOnAfterCancel("QL_GetShowLayer");
    if (layer < 0 || layer >= kLayers) {
        Named("QL_GetShowLayer asked about layer " + Num(layer) + ", outside 0 to 3");
        return 0;
    }
    return settings.hiddenLayers[static_cast<size_t>(layer)] ? 0 : settings.shownAnswer;
}

void* Editor::LoadTGF(uint16_t startRef, int16_t staff, int16_t measure, int16_t layer, int16_t one,
                      uint32_t version) {
    if (settings.logCalls) {
        ServiceCall call;
        call.staff = staff;
        call.measure = measure;
        call.layer = layer;
        Record("QL_LoadTGF", Join({Num(startRef), Num(staff), Num(measure), Num(layer), Num(one), Hex(version)}), call);
    }
    Enter("QL_LoadTGF", version);
    WentOnAfterCancel("QL_LoadTGF");
    if (regionLent_ && startRef != selection_.startRef)
        Named("QL_LoadTGF handed the startRef " + Num(startRef) + ", not the region's " + Num(selection_.startRef));
    if (one != 1) Named("QL_LoadTGF handed " + Num(one) + " where the interface passes 1");
    const Cell cell{staff, measure, layer};
    if (layer < 0 || layer >= kLayers) Named("QL_LoadTGF asked for layer " + Num(layer) + ", outside 0 to 3");
    // A hidden layer's frame is still lent; only the fault is recorded.
    if (layer >= 0 && layer < kLayers && settings.hiddenLayers[static_cast<size_t>(layer)])
        Fault(CellText(cell) + ": frame of a hidden layer loaded");
    // Cells outside the score, or refused by the settings, get null and are counted, not reported.
    if (!score.Contains(staff, measure, layer) || settings.refusedFrames.count(cell) != 0) {
        ++counts.framesRefused;
        return nullptr;
    }
    const FrameRecords frame = RecordsAt(cell);
    const size_t entryBytes = frame.count * kEntryBytes;
    // Both guard runs start at kGuardBytes; in guard-page mode, the side that has a guard page
    // drops to 0 below.
    Loan loan{cell, nextSerial_++, nullptr, 0, nullptr, frame.count, kGuardBytes, kGuardBytes, {}};
    uint8_t* header = nullptr;
    if (settings.guardPages) {
        // header page, guard page, the entries' pages, guard page
        const size_t page = PageBytes();
        // Entries plus one guard run, rounded up to whole pages; e.g. 100 entry bytes with
        // 4096-byte pages need one page, so the block is four pages.
        const size_t entryPages = (entryBytes + kGuardBytes + page - 1) / page;
        loan.bytes = (3 + entryPages) * page;
        loan.block = static_cast<uint8_t*>(AllocateLow(loan.bytes));
        if (loan.block != nullptr) {
            // The header ends on the first page's last byte, so reading past it reaches the guard
            // page.
            header = loan.block + page - kFrameHeaderBytes;
            // Odd serials put the entries against the trailing guard page, so an overrun faults;
            // even serials put them against the leading one, so an underrun faults. E.g. serial 1
            // with 100 entry bytes and one entry page starts them at block + 3 * 4096 - 100.
            const bool atEnd = loan.serial % 2 == 1;
            loan.entries = atEnd ? loan.block + (2 + entryPages) * page - entryBytes : loan.block + 2 * page;
            (atEnd ? loan.guardAfter : loan.guardBefore) = 0;  // the guard page is there
        }
    } else {
        loan.bytes = kEntriesAt + entryBytes + kGuardBytes;
        loan.block = arena_.Lend(loan.bytes);
        header = loan.block;
        loan.entries = loan.block + kEntriesAt;
    }
    if (loan.block == nullptr) {
        lacked = "no memory below 4 GiB for a frame";
        Fault(lacked);
        return nullptr;
    }
    if (!released_.empty()) released_.erase(header);  // an address lent again is a new frame
    std::memcpy(header, frame.header, kFrameHeaderBytes);
    // The header carries the entries' address in a 32-bit field, which is why blocks come from
    // memory below 4 GiB.
    WriteLE(header + kFrameEntriesField, 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(loan.entries)));
    // The copy is taken after the address is written, so CheckHeader expects exactly the header as
    // lent.
    std::memcpy(loan.header.data(), header, kFrameHeaderBytes);
    std::memset(loan.entries - loan.guardBefore, kGuardByte, loan.guardBefore);
    if (entryBytes != 0) std::memcpy(loan.entries, frame.entries, entryBytes);
    std::memset(loan.entries + entryBytes, kGuardByte, loan.guardAfter);
    if (settings.guardPages) {
        const size_t page = PageBytes();
        ProtectLow(loan.block, page, LowAccess::kRead);
        ProtectLow(loan.block + page, page);
        ProtectLow(loan.block + loan.bytes - page, page);
    }
    // Keyed by the header's address, the pointer the plug-in gets and hands back to store and
    // release.
    loans_.push_back({header, loan});
    if (settings.logCalls) calls.back().frame = loan.serial;  // 0 where no frame was lent
    ++counts.framesLoaded;
    return header;
}

FrameRecords Editor::RecordsAt(const Cell& cell) {
    const auto& [staff, measure, layer] = cell;
    // Borrowed frames, when there are any, replace the score's and are indexed by FrameIndex.
    // Otherwise the records point into the score's own frame, with null entries for an empty
    // frame.
    if (!borrowedFrames.empty()) return borrowedFrames[FrameIndex(score, staff, measure, layer)];
    Frame& frame = score.At(staff, measure, layer);
    return {frame.header.data(), frame.entries.empty() ? nullptr : frame.entries.data()->data(), frame.entries.size()};
}

bool Editor::GuardsIntact(const Loan& loan) const {
    // Compared as blocks: byte by byte costs the 32-bit build more than the walk under qemu.
    static const std::array<uint8_t, kGuardBytes> kGuard = [] {
        std::array<uint8_t, kGuardBytes> guard{};
        guard.fill(kGuardByte);
        return guard;
    }();
    const uint8_t* after = loan.entries + loan.entryCount * kEntryBytes;
    // A guard run of 0 bytes compares equal, so a side guarded by a page always passes.
    return std::memcmp(loan.entries - loan.guardBefore, kGuard.data(), loan.guardBefore) == 0 &&
           std::memcmp(after, kGuard.data(), loan.guardAfter) == 0;
}

void Editor::CheckHeader(const Loan& loan, const void* frame) {
    // The whole header is compared, the entries' address field included.
    if (std::memcmp(frame, loan.header.data(), kFrameHeaderBytes) != 0)
        Named(CellText(loan.cell) + ": the frame's header changed (it is lent read-only; only the entries are the plug-in's)");
}

int16_t Editor::SaveTGF(void* frame, uint32_t version) {
    const auto found = FindLoan(frame);
    if (settings.logCalls) {
        ServiceCall call;
        call.frame = found != loans_.end() ? found->second.serial : 0;
        Record("QL_SaveTGF", Join({Describe(frame), Hex(version)}), call);
    }
    Enter("QL_SaveTGF", version);
    WentOnAfterCancel("QL_SaveTGF");
    if (found == loans_.end()) {
        const auto released = released_.find(frame);
        // Released pointers are remembered only in guard-page mode; in arena mode this reads as a
        // frame never lent.
        Fault(released != released_.end() ? CellText(released->second.cell) + ": frame stored after its release"
                                                     : "QL_SaveTGF of a frame that is not lent");
        return 0;
    }
    const Loan& loan = found->second;
    if (!GuardsIntact(loan)) Fault(CellText(loan.cell) + ": frame written outside its entries");
    CheckHeader(loan, frame);
    const FrameRecords stored = RecordsAt(loan.cell);
    if (beforeStore) beforeStore(loan.cell, stored);
    // The editor takes over the entries; the header was lent to be read.
    const auto& [staff, measure, layer] = loan.cell;
    // onStore is called only when frames come from the score, and gets a copy of the frame as it
    // was before the store.
    const Frame* kept = onStore && borrowedFrames.empty() ? &score.At(staff, measure, layer) : nullptr;
    const Frame before = kept != nullptr ? *kept : Frame{};
    // A refused store leaves the score unchanged and answers 0 without being counted, yet onStore
    // still sees the entries the plug-in handed.
    if (settings.refusedStores.count(loan.cell) != 0) {
        if (kept != nullptr) {
            Frame handed = before;
            if (loan.entryCount != 0) std::memcpy(handed.entries.data()->data(), loan.entries, loan.entryCount * kEntryBytes);
            onStore(loan.cell, before, handed);
        }
        return 0;
    }
    // The entry count is the one lent at load, so the copy fills the target exactly.
    if (loan.entryCount != 0) std::memcpy(stored.entries, loan.entries, loan.entryCount * kEntryBytes);
    if (kept != nullptr) onStore(loan.cell, before, *kept);
    ++counts.framesStored;
    return settings.storeAnswer;
}

int16_t Editor::FreeTGF(void* frame, uint32_t version) {
    const auto found = FindLoan(frame);
    if (settings.logCalls) {
        ServiceCall call;
        call.frame = found != loans_.end() ? found->second.serial : 0;
        Record("QL_FreeTGF", Join({Describe(frame), Hex(version)}), call);
    }
    Enter("QL_FreeTGF", version);
    if (found == loans_.end()) {
        const auto released = released_.find(frame);
        Fault(released != released_.end() ? CellText(released->second.cell) + ": frame released twice"
                                                     : "QL_FreeTGF of a frame that is not lent");
        return 0;
    }
    const Loan& loan = found->second;
    if (!GuardsIntact(loan)) Fault(CellText(loan.cell) + ": frame written outside its entries");
    CheckHeader(loan, frame);
    if (settings.guardPages) {
        ProtectLow(loan.block, loan.bytes);  // a touch after the release faults at once
        protected_.push_back({loan.block, loan.bytes, loan.cell});
        released_[frame] = {loan.cell, loan.serial};  // kept where misuse is looked for
    } else {
        // An arena block can be lent again at once, and no release is kept, so a second release
        // reads as a frame never lent.
        arena_.Return(loan.block, loan.bytes);
    }
    // loan refers into loans_, so the erase comes after its last use.
    loans_.erase(found);
    ++counts.framesReleased;
    return settings.releaseAnswer;
}

// Eight bytes, little-endian: number and index as 16 bits, extra as 32; e.g. DataKey(5, 1, 0)
// gives 05 00 01 00 00 00 00 00.
DataKeyBytes DataKey(int16_t number, int16_t index, uint32_t extra) {
    DataKeyBytes key{};
    WriteLE(key.data(), 2, static_cast<uint16_t>(number));
    WriteLE(key.data() + 2, 2, static_cast<uint16_t>(index));
    WriteLE(key.data() + 4, 4, extra);
    return key;
}

std::string TagText(uint32_t tag) {
    std::string text;
    // High byte first; any byte outside printable ASCII gives the hex form instead. E.g.
    // 0x41424344 reads "ABCD".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(tag >> shift);
        if (c < 0x20 || c > 0x7E) return Hex(tag);
        text += c;
    }
    return text;
}

namespace {

struct ReadKey {
    int16_t number;
    int16_t index;
    uint32_t extra;
};

ReadKey ReadDataKey(const void* key) {
    const auto* bytes = static_cast<const uint8_t*>(key);
    return {static_cast<int16_t>(ReadLE(bytes, 2)), static_cast<int16_t>(ReadLE(bytes + 2, 2)), ReadLE(bytes + 4, 4)};
}

std::string KeyText(const void* key) {
    if (key == nullptr) return "null";
    const ReadKey k = ReadDataKey(key);
    return Join({Num(k.number), Num(k.index), Num(k.extra)});
}

}  // namespace

int16_t Editor::LoadEData(uint32_t tag, void* key, void* buffer, int32_t* size, uint32_t version) {
    if (settings.logCalls) Record("QL_LoadEData", Join({TagText(tag), KeyText(key), buffer ? "buffer" : "null", size ? Num(*size) : "null",
                                 Hex(version)}));
    Enter("QL_LoadEData", version);
    if (key == nullptr || size == nullptr) Named("QL_LoadEData handed no key or no byte count, which the interface always passes");
    // A loadAnswer hook that returns a value answers the call; an empty answer falls through to
    // the stored records.
    if (settings.loadAnswer) {
        if (const auto answer = settings.loadAnswer(tag, static_cast<uint8_t*>(buffer), size)) return *answer;
    }
    if (key == nullptr) return 0;
    const ReadKey k = ReadDataKey(key);
    // Records are found by tag, number and index; the key's extra word takes no part in the
    // look-up.
    const auto found = dataRecords.find({tag, k.number, k.index});
    if (found == dataRecords.end() || size == nullptr) return 0;
    const auto recordSize = static_cast<int32_t>(found->second.size());
    // A null buffer asks only for the size. A buffer smaller than the record gets 0 and *size
    // unchanged: a 12-byte record with *size 8 answers 0, and with *size 16 it copies and sets
    // *size to 12.
    if (buffer != nullptr) {
        if (*size < recordSize) return 0;
        std::memcpy(buffer, found->second.data(), found->second.size());
    }
    *size = recordSize;
    return settings.deliveredAnswer != 0 ? settings.deliveredAnswer : int16_t{1};
}

int16_t Editor::SaveEData(uint32_t tag, void* key, const void* buffer, int32_t length, uint32_t version) {
    if (settings.logCalls) Record("QL_SaveEData", Join({TagText(tag), KeyText(key), buffer ? "buffer" : "null", Num(length), Hex(version)}));
    Enter("QL_SaveEData", version);
    if (key == nullptr || buffer == nullptr) Named("QL_SaveEData handed no key or no record, which the interface always passes");
    if (key == nullptr || buffer == nullptr || length < 0) return 0;
    const ReadKey k = ReadDataKey(key);
    const DataRecordKey where{tag, k.number, k.index};
    if (settings.failingStores.count(where) != 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Replaces any earlier record under the same tag, number and index; a length of 0 stores an
    // empty record.
    dataRecords[where] = std::vector<uint8_t>(bytes, bytes + length);
    return settings.dataStoredAnswer != 0 ? settings.dataStoredAnswer : int16_t{1};
}

}  // namespace standin
