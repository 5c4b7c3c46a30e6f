/* The editor's plug-in interface, for a plug-in author: the six functions a plug-in
 * exports, the services the editor offers it by name, and the records they exchange, byte
 * by byte. Plain C, usable from C++; nothing to link but the platform's own library.
 *
 * A plug-in is a shared library (a 32-bit Windows DLL for the editor itself; a Linux .so
 * for quorla-sim) that exports the six QuorlaExtension functions below. The editor loads
 * it, asks for its version, initialises it, enumerates its menu items, and calls
 * QuorlaExtensionInvoke with an item's index and the selected region. Inside a command the
 * plug-in finds the editor's services by name (quorla_find_service), opens one mass edit,
 * and walks the region cell by cell, loading, changing, storing and releasing frames.
 *
 * Every record is little-endian and unaligned: read and write its fields with the
 * quorla_get and quorla_put helpers at the offsets given here. Checked against the
 * project's own tables by its tests, so that this header cannot drift from them. */
#ifndef QUORLA_EXTENSION_H
#define QUORLA_EXTENSION_H

#include <stdint.h>

#if defined(_WIN32)
#define QL_CALL __cdecl
#define QUORLA_EXPORT __declspec(dllexport)
#else
#define QL_CALL
#define QUORLA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- What a plug-in exports. Arguments named unused are passed by the editor and carry
 * nothing a plug-in may rely on: the answers must not depend on them. */

#define QUORLA_EXTENSION_VERSION 0x07000000u /* QuorlaExtensionVersion's answer */

/* The interface's version, whatever the argument. */
typedef uint32_t QL_CALL QuorlaExtensionVersionFunction(uint32_t unused);
/* 1. Called any number of times, in any order with the others. */
typedef int16_t QL_CALL QuorlaExtensionInitFunction(uint32_t unused1, uint32_t unused2);
/* Fills the item record (QUORLA_ITEM_*) of menu item `index` and answers 1, or answers 0
 * and leaves the record alone when there is no such item: every index from -32768 to
 * 32767 may be asked, and each item gives the same bytes every time. */
typedef int16_t QL_CALL QuorlaExtensionEnumerateFunction(uint32_t unused, int16_t index, void* item);
/* Runs menu item `index` over the region record (QUORLA_REGION_*), lent read-only for the
 * call; answers 1 when the command ran to its end, 0 when the user cancelled it or it did
 * not run (an index the menu does not list, or services the editor lacks). */
typedef int16_t QL_CALL QuorlaExtensionInvokeFunction(uint32_t unused1, int16_t index, const void* region, uint32_t unused2);
/* Releases what the plug-in holds; Init may follow. */
typedef void QL_CALL QuorlaExtensionTerminateFunction(uint32_t unused);
/* 1. */
typedef int16_t QL_CALL QuorlaExtensionGetMenuStatusFunction(uint32_t unused);

QUORLA_EXPORT QuorlaExtensionVersionFunction QuorlaExtensionVersion;
QUORLA_EXPORT QuorlaExtensionInitFunction QuorlaExtensionInit;
QUORLA_EXPORT QuorlaExtensionEnumerateFunction QuorlaExtensionEnumerate;
QUORLA_EXPORT QuorlaExtensionInvokeFunction QuorlaExtensionInvoke;
QUORLA_EXPORT QuorlaExtensionTerminateFunction QuorlaExtensionTerminate;
QUORLA_EXPORT QuorlaExtensionGetMenuStatusFunction QuorlaExtensionGetMenuStatus;

/* ---- The records. */

/* A menu item: the menu text, a description, the menu text again, each a zero-terminated
 * text in a 64-byte field; then the 16-bit words 1 and 0. Nothing outside the 196 bytes. */
#define QUORLA_ITEM_SIZE 196
#define QUORLA_ITEM_TEXT_SIZE 64
#define QUORLA_ITEM_MENU_TEXT 0
#define QUORLA_ITEM_DESCRIPTION 64
#define QUORLA_ITEM_MENU_TEXT_AGAIN 128
#define QUORLA_ITEM_WORD_ONE 192
#define QUORLA_ITEM_WORD_ZERO 194

/* The selected region: from the start staff and measure, at the start position in the
 * first measure, to the end staff and measure, before the end position in the last. */
#define QUORLA_REGION_SIZE 20
#define QUORLA_REGION_START_REF 0      /* 16-bit, unsigned: handed to QL_LoadTGF */
#define QUORLA_REGION_START_STAFF 2    /* 16-bit */
#define QUORLA_REGION_START_MEASURE 4  /* 16-bit */
#define QUORLA_REGION_START_POSITION 6 /* 32-bit, signed */
#define QUORLA_REGION_END_STAFF 12     /* 16-bit */
#define QUORLA_REGION_END_MEASURE 14   /* 16-bit */
#define QUORLA_REGION_END_POSITION 16  /* 32-bit, signed */

/* A frame (TGF): one staff, measure and layer; its header is read-only. Its entries lie one
 * after another at the 32-bit address in the header, as many as its signed count (none
 * when negative). */
#define QUORLA_FRAME_ENTRIES 14     /* 32-bit address of the first entry */
#define QUORLA_FRAME_ENTRY_COUNT 18 /* 16-bit, signed */

/* An entry: a note, chord or rest; its notes in 12 slots, as many used as its count (taken
 * as 0 to 12). */
#define QUORLA_ENTRY_SIZE 146
#define QUORLA_ENTRY_FLAGS 12      /* 16-bit */
#define QUORLA_ENTRY_NOTE_COUNT 14 /* 16-bit, signed */
#define QUORLA_ENTRY_NOTES 16
#define QUORLA_ENTRY_POSITION 136 /* 32-bit, signed: where in the measure */
#define QUORLA_ENTRY_NOTE_SLOTS 12
#define QUORLA_NOTE_SIZE 10
#define QUORLA_NOTE_FLAGS 6 /* 32-bit, within the note */

#define QUORLA_ENTRY_NO_SPACING 0x0800u     /* in an entry's flags */
#define QUORLA_NOTE_NO_SPACING 0x00200000u  /* in a note's flags */
#define QUORLA_NOTE_NO_PLAYBACK 0x00400000u /* in a note's flags */

/* ---- The editor's four flag commands. An item whose menu text is one of these is held by
 * validate to what that command changes; any other item to the interface alone.
 *
 *   "Spacing OFF"   each entry in the region: QUORLA_ENTRY_NO_SPACING set in its flags, and
 *                   QUORLA_NOTE_NO_SPACING set in each of its notes (both: setting the
 *                   note's bit alone is a different command)
 *   "Spacing ON"    the same two bits cleared
 *   "Playback OFF"  each note of each entry in the region: QUORLA_NOTE_NO_PLAYBACK set; the
 *                   entry's own flags left alone
 *   "Playback ON"   that bit cleared
 *
 * Nothing else changes: no other bit, no other byte. An entry is in the region when its
 * cell is (staves start to end, measures start to end) and, in the first measure, its
 * position is at least the start position, in the last measure below the end position (a
 * region of one measure needs both). The walk: open one mass edit; for each measure from
 * start to end, and in it each staff from start to end, call QL_MassEditProgress first (an
 * answer of 0: close the edit with 1, answer 0, load nothing more); then for each layer 0 to
 * 3 ask QL_GetShowLayer and, where shown, QL_LoadTGF the frame, change its entries, QL_SaveTGF
 * it where something changed, and QL_FreeTGF it in every case (one frame lent at a time).
 * Close the edit with 0 and answer 1. A region whose start comes after its end has no cell:
 * open the edit, close it with 0, answer 1.
 *
 * ---- What validate holds every plug-in to besides the calls (each breach a failure):
 *   threads     every service called from the thread that called the entry point; no
 *               thread of the plug-in's still running when an entry point returns
 *   the process never exit, abort, fork, exec or raise a signal; no signal handler, signal
 *               mask, resource limit or memory protection of the editor's changed, kept
 *               changed or installed, at load and unload as in any call
 *   descriptors none opened and left open, none of the editor's closed
 *   the FPU     the x87 register stack empty and its control word, and MXCSR's control
 *               bits, as they were when an entry point returns
 *   memory      no byte touched outside the records lent for the call (a frame only while
 *               it is lent, the region and the item record never beyond their size); no
 *               frame read after QL_FreeTGF
 * What a plug-in prints is no breach: it is kept in the log of the check that ran it.
 *
 * ---- Data records. A tag is four characters in one 32-bit word, the first in the top byte
 * ("pfMS" is 0x70664D53). The editor keeps its records as 12-byte "ot" records ("ot" and
 * two characters); the regionflags module translates the preference records ("pf" and two
 * characters) to and from them. Ask a record's size with a null buffer first, then load it
 * into a buffer of that size; a store gives the whole record. */

static inline uint32_t quorla_get(const void* record, uint32_t offset, int bytes) {
    const uint8_t* p = (const uint8_t*)record + offset;
    uint32_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= (uint32_t)p[k] << (8 * k);
    return value;
}
static inline void quorla_put(void* record, uint32_t offset, int bytes, uint32_t value) {
    uint8_t* p = (uint8_t*)record + offset;
    for (int k = 0; k < bytes; ++k) p[k] = (uint8_t)(value >> (8 * k));
}

/* ---- The editor's services a flag command uses, found by name ("QL_" and the name).
 * Each takes the version word QUORLA_SERVICE_VERSION last. */

#define QUORLA_SERVICE_VERSION 0x08000000u

typedef uint32_t QuorlaMassEditHandle; /* only ever handed back, never tested */

/* The region's startRef, a staff, measure and layer (0 to 3), and 1: a frame the editor
 * lends until QL_FreeTGF, or null (none there, or refused: go on with the next). */
typedef void*(QL_CALL* QuorlaLoadTGFService)(uint16_t startRef, int16_t staff, int16_t measure, int16_t layer, int16_t one,
                                             uint32_t version);
/* A lent frame: the editor takes its entries as they now stand. The answer may be 0 (not
 * taken); the walk goes on. */
typedef int16_t(QL_CALL* QuorlaSaveTGFService)(void* frame, uint32_t version);
/* A lent frame goes back; never touch it again. */
typedef int16_t(QL_CALL* QuorlaFreeTGFService)(void* frame, uint32_t version);
/* A data record by tag and key: the buffer, or null for its size only; *size is the
 * capacity in and the record's size out. Non-zero in the low 16 bits when delivered. */
typedef int16_t(QL_CALL* QuorlaLoadEDataService)(uint32_t tag, void* key, void* buffer, int32_t* size, uint32_t version);
/* A data record stored under tag and key; non-zero when stored. */
typedef int16_t(QL_CALL* QuorlaSaveEDataService)(uint32_t tag, void* key, const void* buffer, int32_t length, uint32_t version);
/* The region record lent to the command, and 0: opens the one mass edit of a command. */
typedef QuorlaMassEditHandle(QL_CALL* QuorlaStartMassEditService)(const void* region, uint32_t zero, uint32_t version);
/* Closes it: 0 when it ran to its end, 1 when abandoned. The answer means nothing. */
typedef int16_t(QL_CALL* QuorlaEndMassEditService)(QuorlaMassEditHandle handle, int16_t abandoned, uint32_t version);
/* Before each cell, measures outer and staves inner: the handle, 4, staff, measure, -1.
 * Answers 0 when the user cancelled: close the edit with 1 and answer 0, loading nothing
 * more. */
typedef int16_t(QL_CALL* QuorlaMassEditProgressService)(QuorlaMassEditHandle handle, int16_t four, int16_t staff, int16_t measure,
                                                        int16_t minusOne, uint32_t version);
/* A layer, 0 to 3: any answer but 0 means shown. Ask in every cell; never load a hidden one. */
typedef int16_t(QL_CALL* QuorlaGetShowLayerService)(int16_t layer, uint32_t version);

#ifdef __cplusplus
}
#endif

/* The editor's service called `name` ("QL_LoadTGF"), or null when this editor lacks it:
 * a command then answers 0 without calling anything. Look services up where you like: in
 * each command, at load, or in a DLL's entry point at attach (Windows allows GetProcAddress
 * there), keeping what was found; an editor that lacks a service lacks it from the start. */
#if defined(_WIN32)
#include <windows.h>
static inline void* quorla_find_service(const char* name) {
    return (void*)GetProcAddress(GetModuleHandleA(NULL), name);
}
#else
#include <dlfcn.h>
/* The process's global scope (RTLD_DEFAULT, which C asks _GNU_SOURCE for): where the
 * editor's services are. */
static inline void* quorla_find_service(const char* name) { return dlsym((void*)0, name); }
#endif

#endif
