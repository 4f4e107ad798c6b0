// SPDX-License-Identifier: LGPL-2.1-or-later
//
// Drives the velorfault backend through the system libsane (dll backend) and
// checks that the described faults arrive at the frontend as described.
// Needs SANE_CONFIG_DIR (dll.conf listing velorfault) and LD_LIBRARY_PATH
// (directory of libsane-velorfault.so.1). Exit status is the failure count.

#define _POSIX_C_SOURCE 200809L // setenv, nanosleep, clock_gettime
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sane/sane.h>

// Accumulates failed checks across a run that feeds small text descriptions to a scanner backend
// and compares what comes back through the SANE calls. Each test writes a description to the file
// at g_cfg_path, opens a session through begin, usually opens a device, exercises it and ends with
// sane_exit. CHECK adds to this counter and lets the test go on, and main turns the total into the
// exit status. The counter is a plain int without a lock, so checks belong on the main thread.
static int g_failures;
static const char* g_group = "";
static char g_cfg_path[4096];
static char g_log_path[4096];

// Counts and reports a failure without leaving the test, so code that goes on to dereference the
// checked pointer needs its own guard. The do/while wrapper makes it one statement that can stand
// under an if or for without braces. The condition's text is printed through %s, so a percent sign
// in it is not taken as a format.
#define CHECK(cond, ...)                                                                                   \
    do {                                                                                                   \
        if (!(cond)) {                                                                                     \
            fprintf(stderr, "FAIL [%s] %s:%d: %s: ", g_group, __FILE__, __LINE__, #cond);                \
            fprintf(stderr, __VA_ARGS__);                                                                  \
            fputc('\n', stderr);                                                                           \
            g_failures++;                                                                                  \
        }                                                                                                  \
    } while (0)

#define CHECK_STATUS(got, want) CHECK((got) == (want), "got %s, want %s", sane_strstatus(got), sane_strstatus(want))

// Replaces the whole description, because mode "w" truncates the file, so nothing from an earlier
// test or row stays behind. fclose flushes the text, which has to happen before the backend reads
// the file. If the file can't be opened, the program ends with 99, since no later check would mean
// anything.
static void write_cfg(const char* text)
{
    FILE* f = fopen(g_cfg_path, "w");
    if (!f) {
        perror(g_cfg_path);
        exit(99);
    }
    fputs(text, f);
    fclose(f);
}

// Sets the group name first so that a failure in here already carries the right label, and writes
// the description before sane_init so that it is in place for the new session. Each call needs a
// matching sane_exit on every path out of the test, including the early returns after a failed
// open.
static void begin(const char* group, const char* cfg)
{
    g_group = group;
    write_cfg(cfg);
    SANE_Int version = 0;
    SANE_Status st = sane_init(&version, NULL);
    CHECK_STATUS(st, SANE_STATUS_GOOD);
}

// Returns the handle even after recording a failure, so callers must test it for NULL before use.
// A GOOD status with a NULL handle counts as a failure too.
static SANE_Handle open_dev(const char* name)
{
    SANE_Handle h = NULL;
    SANE_Status st = sane_open(name, &h);
    CHECK(st == SANE_STATUS_GOOD && h, "open %s: %s", name, sane_strstatus(st));
    return h;
}

// Computes the byte expected at offset i of a frame, where frame counts from 0 and page from 1.
// Byte 5 of frame 1 on page 2 is 35 + 1 + 13 = 49, and byte 40 of the very first frame is 280 &
// 0xff = 24. Neighbouring bytes differ by 7, so lost or repeated bytes show up, and the frame and
// page terms expose data from the wrong frame or page.
static SANE_Byte pattern(long i, int frame, int page)
{
    return (SANE_Byte)((i * 7 + frame + 13 * (page - 1)) & 0xff);
}

// ---------------------------------------------------------------------------

static void test_devices(void)
{
    // The quoted model must arrive as the single string Flat Bed 1, and the unquoted Feeder must
    // work the same way. The third line must neither add a device nor spoil the two before it.
    begin("devices", "device alpha Acme \"Flat Bed 1\" \"flatbed scanner\"\n"
                     "device beta Acme Feeder \"sheetfed scanner\"\n"
                     "this line is garbage and must be ignored\n");
    static const struct {
        const char *name, *vendor, *model, *type;
    } want[] = {
        { "velorfault:alpha", "Acme", "Flat Bed 1", "flatbed scanner" },
        { "velorfault:beta", "Acme", "Feeder", "sheetfed scanner" },
    };
    // Starting from NULL lets the counting loop below give zero if the call fails without setting
    // the list.
    const SANE_Device** list = NULL;
    SANE_Status st = sane_get_devices(&list, SANE_FALSE);
    CHECK_STATUS(st, SANE_STATUS_GOOD);
    size_t n = 0;
    // The list ends with a NULL entry, so counting runs up to that entry.
    while (list && list[n])
        ++n;
    CHECK(n == sizeof want / sizeof want[0], "device count %zu", n);
    // Bounded by both counts, since a wrong device count has been recorded by now but does not end
    // the test. Either array may be the shorter one.
    for (size_t i = 0; i < n && i < sizeof want / sizeof want[0]; ++i) {
        CHECK(!strcmp(list[i]->name, want[i].name), "name %s", list[i]->name);
        CHECK(!strcmp(list[i]->vendor, want[i].vendor), "vendor %s", list[i]->vendor);
        CHECK(!strcmp(list[i]->model, want[i].model), "model %s", list[i]->model);
        CHECK(!strcmp(list[i]->type, want[i].type), "type %s", list[i]->type);
    }
    sane_exit();
}

// Checks that sane_open returns the described status. The rows cover a status name with and
// without its SANE_STATUS_ prefix, a status limited to one device, and an undescribed device. With
// DEVICE_BUSY given for b, opening a still succeeds while opening b is refused.
static void test_open_status(void)
{
    // The description is re-read at every open, so each row rewrites it
    // inside one sane_init session.
    static const struct {
        const char* cfg;
        const char* dev;
        SANE_Status want;
    } rows[] = {
        { "device a V M T\n", "velorfault:a", SANE_STATUS_GOOD },
        { "device a V M T\nopen_status ACCESS_DENIED\n", "velorfault:a", SANE_STATUS_ACCESS_DENIED },
        { "device a V M T\nopen_status SANE_STATUS_IO_ERROR\n", "velorfault:a", SANE_STATUS_IO_ERROR },
        { "device a V M T\ndevice b V M T\nopen_status DEVICE_BUSY b\n", "velorfault:a", SANE_STATUS_GOOD },
        { "device a V M T\ndevice b V M T\nopen_status DEVICE_BUSY b\n", "velorfault:b", SANE_STATUS_DEVICE_BUSY },
        { "device a V M T\n", "velorfault:missing", SANE_STATUS_INVAL },
        { "device a V M T\nopen_status INVAL\n", "velorfault:a", SANE_STATUS_INVAL },
    };
    begin("open_status", "device a V M T\n");
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        write_cfg(rows[i].cfg);
        SANE_Handle h = NULL;
        SANE_Status st = sane_open(rows[i].dev, &h);
        CHECK(st == rows[i].want, "row %zu: got %s, want %s", i, sane_strstatus(st), sane_strstatus(rows[i].want));
        // Only a successful open yields a handle to close; in the refused rows h is not used.
        if (st == SANE_STATUS_GOOD)
            sane_close(h);
    }
    sane_exit();
}

// ---------------------------------------------------------------------------

static const char k_options_cfg[] = "device d V M T\n"
                                    "option geometry type GROUP ; title Geometry ; desc null\n"
                                    "option tl-x\n"
                                    "  title \"Top-left x\"\n"
                                    "  desc \"Left edge\"\n"
                                    "  type FIXED\n"
                                    "  unit MM\n"
                                    "  constraint range 0.5 215.9 0.25\n"
                                    "  value 12.5\n"
                                    "option null\n"
                                    "  title null\n"
                                    "  desc null\n"
                                    "  type 99\n"
                                    "  unit 42\n"
                                    "  size 4\n"
                                    "option gamma type INT ; size 12 ; value 1,2,3 ; cap soft_select soft_detect advanced\n"
                                    "option mode type STRING ; size 8 ; constraint strings Gray Color ; value Color\n"
                                    "option res type INT ; unit DPI ; constraint words 75 150 300 ; value 150\n"
                                    "option flip type BOOL ; value true ; cap hard_select soft_detect emulated automatic\n"
                                    "option badrange type INT ; constraint null_range\n"
                                    "option calibrate type BUTTON ; cap soft_select inactive\n"
                                    "option bogus type INT ; constraint frobnicate 1 2\n";

// Compares each descriptor with the options text above. An option's number is its place in that
// text counted from 1, because option 0 holds the option count, so inserting an option shifts the
// later indices here and in the value reads below. The rows also fix the defaults: a missing title
// becomes the name, a missing desc the empty string, and an ordinary option is soft-selectable and
// soft-detectable.
static void test_option_descriptors(void)
{
    static const struct {
        int index;
        const char *name, *title, *desc; // "(null)" for a NULL pointer
        // Plain ints, so that the values 99 and 42, which lie outside the SANE enums, can be
        // stored and compared like the others.
        int type, unit, size, cap, ctype;
    } rows[] = {
        { 1, "geometry", "Geometry", "(null)", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0, 0, SANE_CONSTRAINT_NONE },
        { 2, "tl-x", "Top-left x", "Left edge", SANE_TYPE_FIXED, SANE_UNIT_MM, 4,
            SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, SANE_CONSTRAINT_RANGE },
        { 3, "(null)", "(null)", "(null)", 99, 42, 4, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
            SANE_CONSTRAINT_NONE },
        { 4, "gamma", "gamma", "", SANE_TYPE_INT, SANE_UNIT_NONE, 12,
            SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT | SANE_CAP_ADVANCED, SANE_CONSTRAINT_NONE },
        { 5, "mode", "mode", "", SANE_TYPE_STRING, SANE_UNIT_NONE, 8, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
            SANE_CONSTRAINT_STRING_LIST },
        { 6, "res", "res", "", SANE_TYPE_INT, SANE_UNIT_DPI, 4, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
            SANE_CONSTRAINT_WORD_LIST },
        { 7, "flip", "flip", "", SANE_TYPE_BOOL, SANE_UNIT_NONE, 4,
            SANE_CAP_HARD_SELECT | SANE_CAP_SOFT_DETECT | SANE_CAP_EMULATED | SANE_CAP_AUTOMATIC,
            SANE_CONSTRAINT_NONE },
        { 8, "badrange", "badrange", "", SANE_TYPE_INT, SANE_UNIT_NONE, 4, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
            SANE_CONSTRAINT_RANGE },
        { 9, "calibrate", "calibrate", "", SANE_TYPE_BUTTON, SANE_UNIT_NONE, 0,
            SANE_CAP_SOFT_SELECT | SANE_CAP_INACTIVE, SANE_CONSTRAINT_NONE },
        // The malformed constraint line is dropped; the option keeps no constraint.
        { 10, "bogus", "bogus", "", SANE_TYPE_INT, SANE_UNIT_NONE, 4, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
            SANE_CONSTRAINT_NONE },
    };
    // One row per described option. The count read from option 0 includes option 0 itself, so ten
    // rows mean a count of 11 and valid indices 0 to 10; index 11 must give NULL.
    const int nrows = (int)(sizeof rows / sizeof rows[0]);
    begin("option_descriptors", k_options_cfg);
    SANE_Handle h = open_dev("velorfault:d");
    if (!h) {
        sane_exit();
        return;
    }
    const SANE_Option_Descriptor* d0 = sane_get_option_descriptor(h, 0);
    CHECK(d0 && d0->type == SANE_TYPE_INT && d0->size == sizeof(SANE_Word), "option 0 descriptor");
    // The starting value can't be a correct count, so a read that reports GOOD without storing
    // anything still fails the next check.
    SANE_Int count = -7;
    CHECK_STATUS(sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, NULL), SANE_STATUS_GOOD);
    CHECK(count == nrows + 1, "count %d", count);
    CHECK(sane_get_option_descriptor(h, nrows + 1) == NULL, "descriptor past the end");

// Gives strcmp and %s a printable string in place of a NULL name, title or desc. This lets a row
// demand a NULL pointer by writing "(null)", distinct from the empty string.
#define S(p) ((p) ? (p) : "(null)")
    for (int i = 0; i < nrows; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, rows[i].index);
        CHECK(d != NULL, "option %d missing", rows[i].index);
        // CHECK has recorded the missing descriptor but does not leave the loop, so the row is
        // skipped here before its fields are read.
        if (!d)
            continue;
        CHECK(!strcmp(S(d->name), rows[i].name), "opt %d name %s", rows[i].index, S(d->name));
        CHECK(!strcmp(S(d->title), rows[i].title), "opt %d title %s", rows[i].index, S(d->title));
        CHECK(!strcmp(S(d->desc), rows[i].desc), "opt %d desc %s", rows[i].index, S(d->desc));
        CHECK((int)d->type == rows[i].type, "opt %d type %d", rows[i].index, d->type);
        CHECK((int)d->unit == rows[i].unit, "opt %d unit %d", rows[i].index, d->unit);
        CHECK(d->size == rows[i].size, "opt %d size %d", rows[i].index, d->size);
        CHECK(d->cap == rows[i].cap, "opt %d cap %#x", rows[i].index, d->cap);
        CHECK((int)d->constraint_type == rows[i].ctype, "opt %d ctype %d", rows[i].index, d->constraint_type);
    }
#undef S

    const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, 2);
    // The constraint is a union, so its range member may be read only once constraint_type says
    // RANGE. A wrong type has been counted by the loop above.
    if (d && d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        // FIXED values are integers scaled by 65536, so the 0.5 in the description must arrive as
        // 32768 and the 0.25 step as 16384.
        CHECK(d->constraint.range->min == SANE_FIX(0.5), "min %d", d->constraint.range->min);
        CHECK(d->constraint.range->max == SANE_FIX(215.9), "max %d", d->constraint.range->max);
        CHECK(d->constraint.range->quant == SANE_FIX(0.25), "quant %d", d->constraint.range->quant);
    }
    d = sane_get_option_descriptor(h, 5);
    if (d && d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list) {
        const SANE_String_Const* sl = d->constraint.string_list;
        // A SANE string list ends with a NULL pointer, so the third entry must be NULL after Gray
        // and Color.
        CHECK(sl[0] && !strcmp(sl[0], "Gray") && sl[1] && !strcmp(sl[1], "Color") && !sl[2], "string list");
    }
    d = sane_get_option_descriptor(h, 6);
    if (d && d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
        const SANE_Word* wl = d->constraint.word_list;
        // The first element of a SANE word list is the number of values after it, so three
        // resolutions give 3, 75, 150, 300.
        CHECK(wl[0] == 3 && wl[1] == 75 && wl[2] == 150 && wl[3] == 300, "word list %d", wl[0]);
    }
    d = sane_get_option_descriptor(h, 8);
    // The null_range constraint declares type RANGE, which the row loop has checked, while its
    // pointer stays NULL. A frontend that trusts the type alone would dereference that pointer.
    CHECK(d && d->constraint.range == NULL, "null_range keeps a NULL pointer");

    // Initial values, read into buffers larger than needed so overruns show.
    SANE_Word words[8];
    memset(words, 0x5a, sizeof words);
    CHECK_STATUS(sane_control_option(h, 2, SANE_ACTION_GET_VALUE, words, NULL), SANE_STATUS_GOOD);
    CHECK(words[0] == SANE_FIX(12.5), "tl-x %d", words[0]);
    memset(words, 0x5a, sizeof words);
    CHECK_STATUS(sane_control_option(h, 4, SANE_ACTION_GET_VALUE, words, NULL), SANE_STATUS_GOOD);
    CHECK(words[0] == 1 && words[1] == 2 && words[2] == 3, "gamma %d %d %d", words[0], words[1], words[2]);
    // Three words of 4 bytes fill the option's 12, so words[3] is the first word past the value
    // and must still hold the 0x5a filling.
    CHECK(words[3] == 0x5a5a5a5a, "gamma read wrote past its 12 bytes");
    char str[16];
    memset(str, 'x', sizeof str);
    CHECK_STATUS(sane_control_option(h, 5, SANE_ACTION_GET_VALUE, str, NULL), SANE_STATUS_GOOD);
    // The option size is 8, so str[8] is the first byte the read may not touch. The text and its
    // terminator need only six bytes, and the strcmp proves that the terminator was written,
    // because the buffer was filled with x.
    CHECK(!strcmp(str, "Color") && str[8] == 'x', "mode '%.8s'", str);
    SANE_Word w = 0;
    CHECK_STATUS(sane_control_option(h, 7, SANE_ACTION_GET_VALUE, &w, NULL), SANE_STATUS_GOOD);
    CHECK(w == SANE_TRUE, "flip %d", w);

    // String writes stop at the option size and stay terminated.
    CHECK_STATUS(sane_control_option(h, 5, SANE_ACTION_SET_VALUE, "ABCDEFGHIJKLMNOP", NULL), SANE_STATUS_GOOD);
    // Refilling removes the earlier Color and its terminator, so the string compared next has to
    // end where this read ended it. Eight bytes hold seven letters and the terminator, hence
    // ABCDEFG.
    memset(str, 'x', sizeof str);
    CHECK_STATUS(sane_control_option(h, 5, SANE_ACTION_GET_VALUE, str, NULL), SANE_STATUS_GOOD);
    CHECK(!strcmp(str, "ABCDEFG"), "truncated mode '%.16s'", str);

    // Not soft-selectable, inactive, group: SET_VALUE is refused.
    static const int refused[] = { 7, 9, 1 };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        // Set again on each pass so that every attempt offers the same ordinary value, and a
        // refusal has to come from the option and not from the value.
        w = 1;
        SANE_Status st = sane_control_option(h, refused[i], SANE_ACTION_SET_VALUE, &w, NULL);
        CHECK(st == SANE_STATUS_INVAL, "set option %d: %s", refused[i], sane_strstatus(st));
    }
    sane_close(h);
    sane_exit();
}

// Checks faults of option 0, which frontends read first to learn how many options exist. The
// descriptor and the value are judged apart: a NULL descriptor still goes with a readable count of
// 3, and a failing read still goes with a normal descriptor.
static void test_option0_faults(void)
{
    static const struct {
        const char* lines;
        int want_null; // descriptor
        int want_type, want_cap, want_size;
        SANE_Status want_get;
        // The healthy count is 3, made up of option 0 itself and the options a and b. The value
        // lines replace it with -1 or 0 although both options are still described.
        SANE_Int want_count;
    } rows[] = {
        { "", 0, SANE_TYPE_INT, SANE_CAP_SOFT_DETECT, 4, SANE_STATUS_GOOD, 3 },
        { "option0\nnull_from 1\n", 1, 0, 0, 0, SANE_STATUS_GOOD, 3 },
        { "option0\ncap soft_detect inactive\n", 0, SANE_TYPE_INT, SANE_CAP_SOFT_DETECT | SANE_CAP_INACTIVE, 4,
            SANE_STATUS_GOOD, 3 },
        { "option0\ntype FIXED\n", 0, SANE_TYPE_FIXED, SANE_CAP_SOFT_DETECT, 4, SANE_STATUS_GOOD, 3 },
        { "option0\nsize 12\n", 0, SANE_TYPE_INT, SANE_CAP_SOFT_DETECT, 12, SANE_STATUS_GOOD, 3 },
        { "option0\nget_status IO_ERROR\n", 0, SANE_TYPE_INT, SANE_CAP_SOFT_DETECT, 4, SANE_STATUS_IO_ERROR, 0 },
        { "option0\nvalue -1\n", 0, SANE_TYPE_INT, SANE_CAP_SOFT_DETECT, 4, SANE_STATUS_GOOD, -1 },
        { "option0\nvalue 0\n", 0, SANE_TYPE_INT, SANE_CAP_SOFT_DETECT, 4, SANE_STATUS_GOOD, 0 },
    };
    begin("option0_faults", "device d V M T\n");
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char cfg[512];
        // The row's lines go in front of option a, so that they follow the option0 line and apply
        // to option 0. Placed after an option line they would describe that option instead.
        snprintf(cfg, sizeof cfg, "device d V M T\n%soption a\noption b\n", rows[i].lines);
        write_cfg(cfg);
        SANE_Handle h = open_dev("velorfault:d");
        if (!h)
            continue;
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, 0);
        if (rows[i].want_null) {
            CHECK(d == NULL, "row %zu: descriptor not NULL", i);
        } else {
            CHECK(d != NULL, "row %zu: descriptor NULL", i);
            if (d) {
                CHECK((int)d->type == rows[i].want_type, "row %zu: type %d", i, d->type);
                CHECK(d->cap == rows[i].want_cap, "row %zu: cap %#x", i, d->cap);
                CHECK(d->size == rows[i].want_size, "row %zu: size %d", i, d->size);
            }
        }
        // 1234 is no expected count, so a read that stores nothing is noticed. The other words
        // guard the space behind the count: even where the descriptor claims 12 bytes, the read
        // may write only one word.
        SANE_Word buf[4] = { 1234, 0x5a5a5a5a, 0x5a5a5a5a, 0x5a5a5a5a };
        SANE_Status st = sane_control_option(h, 0, SANE_ACTION_GET_VALUE, buf, NULL);
        CHECK(st == rows[i].want_get, "row %zu: get %s", i, sane_strstatus(st));
        if (st == SANE_STATUS_GOOD)
            CHECK(buf[0] == rows[i].want_count, "row %zu: count %d", i, buf[0]);
        CHECK(buf[1] == 0x5a5a5a5a, "row %zu: count read wrote more than one word", i);
        sane_close(h);
    }
    sane_exit();
}

// Follows one device through a chain of sets, so the order of the steps matters. Setting source
// makes depth inactive, pressing lamp makes it active again, and setting silent makes it inactive
// once more. A step moved or removed changes what the later ones find.
static void test_set_value_effects(void)
{
    // The options are numbered in this order from 1: source 1, depth 2, pages 3, br 4, locked 5,
    // lamp 6, silent 7, autoable 8, autofail 9, noauto 10. The number after on_set is the option
    // that changes, so an option inserted here means renumbering those lines and the calls below.
    begin("set_value_effects", "device d V M T\n"
                               "option source type STRING ; size 16 ; value Flatbed\n"
                               "  set_info reload_options reload_params\n"
                               "  on_set 2 inactive\n"
                               "  on_set 3 title \"Feeder pages\"\n"
                               "  on_set 3 value 7\n"
                               "  on_set 3 constraint range 1 50 1\n"
                               "option depth type INT ; value 8\n"
                               "option pages type INT ; value 1\n"
                               "option br type FIXED ; value 1.5 ; set_store 2.25 ; set_info inexact\n"
                               "option locked type INT ; set_status ACCESS_DENIED ; get_status JAMMED\n"
                               "option lamp type BUTTON ; set_info reload_options ; on_set 2 active\n"
                               "option silent type INT ; on_set 2 inactive\n"
                               "option autoable type INT ; value 5 ; auto ok ; auto_value 9 ; set_info reload_params\n"
                               "option autofail type INT ; auto IO_ERROR\n"
                               "option noauto type INT\n");
    SANE_Handle h = open_dev("velorfault:d");
    if (!h) {
        sane_exit();
        return;
    }
    // The state before any set is recorded first. Without it the later checks could not tell an
    // effect of setting source from something that was there from the start.
    const SANE_Option_Descriptor* d2 = sane_get_option_descriptor(h, 2);
    const SANE_Option_Descriptor* d3 = sane_get_option_descriptor(h, 3);
    CHECK(d2 && !(d2->cap & SANE_CAP_INACTIVE), "depth starts active");
    CHECK(d3 && !strcmp(d3->title, "pages") && d3->constraint_type == SANE_CONSTRAINT_NONE, "pages starts plain");

    // Each info check starts from -1, so the call has to store the flags itself, including the
    // value 0 when there is nothing to report.
    SANE_Int info = -1;
    // The array matches the option's 16 bytes, so neither the set nor the read back through src
    // can leave it.
    char src[16] = "ADF";
    CHECK_STATUS(sane_control_option(h, 1, SANE_ACTION_SET_VALUE, src, &info), SANE_STATUS_GOOD);
    CHECK(info == (SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS), "info %#x", info);
    // Fetched again because setting an option may change the descriptors of others, and
    // RELOAD_OPTIONS is SANE's signal for a frontend to do the same.
    d2 = sane_get_option_descriptor(h, 2);
    d3 = sane_get_option_descriptor(h, 3);
    CHECK(d2 && (d2->cap & SANE_CAP_INACTIVE), "depth became inactive");
    CHECK(d3 && d3->title && !strcmp(d3->title, "Feeder pages"), "pages title %s", d3 ? d3->title : "-");
    CHECK(d3 && d3->constraint_type == SANE_CONSTRAINT_RANGE && d3->constraint.range
            && d3->constraint.range->min == 1 && d3->constraint.range->max == 50,
        "pages constraint");
    // The described start value is 1 and w starts at 0, so only the on_set effect can produce the
    // 7.
    SANE_Word w = 0;
    CHECK_STATUS(sane_control_option(h, 3, SANE_ACTION_GET_VALUE, &w, NULL), SANE_STATUS_GOOD);
    CHECK(w == 7, "pages value %d", w);
    memset(src, 0, sizeof src);
    CHECK_STATUS(sane_control_option(h, 1, SANE_ACTION_GET_VALUE, src, NULL), SANE_STATUS_GOOD);
    CHECK(!strcmp(src, "ADF"), "source '%s'", src);
    w = 1;
    // The set of source has made depth inactive, and an inactive option must refuse new values.
    CHECK_STATUS(sane_control_option(h, 2, SANE_ACTION_SET_VALUE, &w, NULL), SANE_STATUS_INVAL);

    // INEXACT: the stored value differs and is written back to the caller.
    w = SANE_FIX(2.2);
    // The caller asks for 2.2, but set_store makes the option keep 2.25, which is 147456 as a
    // fixed value. After the set, w must hold that number in place of the requested one.
    info = -1;
    CHECK_STATUS(sane_control_option(h, 4, SANE_ACTION_SET_VALUE, &w, &info), SANE_STATUS_GOOD);
    CHECK(info == SANE_INFO_INEXACT, "info %#x", info);
    CHECK(w == SANE_FIX(2.25), "written back %d", w);
    // Cleared so that the second 2.25 has to come from the option and is not left over from the
    // write-back.
    w = 0;
    CHECK_STATUS(sane_control_option(h, 4, SANE_ACTION_GET_VALUE, &w, NULL), SANE_STATUS_GOOD);
    CHECK(w == SANE_FIX(2.25), "stored %d", w);

    // The statuses for setting and for reading are described separately, so each action must
    // report its own.
    CHECK_STATUS(sane_control_option(h, 5, SANE_ACTION_SET_VALUE, &w, NULL), SANE_STATUS_ACCESS_DENIED);
    CHECK_STATUS(sane_control_option(h, 5, SANE_ACTION_GET_VALUE, &w, NULL), SANE_STATUS_JAMMED);

    // A button press has effects too.
    info = -1;
    // A button carries no value, so NULL is passed. The press must still report its flags and
    // apply its on_set line.
    CHECK_STATUS(sane_control_option(h, 6, SANE_ACTION_SET_VALUE, NULL, &info), SANE_STATUS_GOOD);
    CHECK(info == SANE_INFO_RELOAD_OPTIONS, "button info %#x", info);
    d2 = sane_get_option_descriptor(h, 2);
    CHECK(d2 && !(d2->cap & SANE_CAP_INACTIVE), "depth active again");

    // Effects without any notification: the frontend must not be told.
    info = -1;
    w = 3;
    CHECK_STATUS(sane_control_option(h, 7, SANE_ACTION_SET_VALUE, &w, &info), SANE_STATUS_GOOD);
    CHECK(info == 0, "silent info %#x", info);
    d2 = sane_get_option_descriptor(h, 2);
    CHECK(d2 && (d2->cap & SANE_CAP_INACTIVE), "depth silently inactive");

    static const struct {
        // The three rows are an automatic value that works, one described as failing, and an
        // option without an auto line, which must answer INVAL. In the first, the value moves from
        // 5 to 9. Flags and value are compared only there.
        int opt;
        SANE_Status want;
        SANE_Int want_info;
        SANE_Word want_value; // checked when GOOD
    } autos[] = {
        { 8, SANE_STATUS_GOOD, SANE_INFO_RELOAD_PARAMS, 9 },
        { 9, SANE_STATUS_IO_ERROR, 0, 0 },
        { 10, SANE_STATUS_INVAL, 0, 0 },
    };
    for (size_t i = 0; i < sizeof autos / sizeof autos[0]; ++i) {
        info = -1;
        SANE_Status st = sane_control_option(h, autos[i].opt, SANE_ACTION_SET_AUTO, NULL, &info);
        CHECK(st == autos[i].want, "auto %d: %s", autos[i].opt, sane_strstatus(st));
        if (st == SANE_STATUS_GOOD) {
            CHECK(info == autos[i].want_info, "auto %d info %#x", autos[i].opt, info);
            CHECK_STATUS(sane_control_option(h, autos[i].opt, SANE_ACTION_GET_VALUE, &w, NULL), SANE_STATUS_GOOD);
            CHECK(w == autos[i].want_value, "auto %d value %d", autos[i].opt, w);
        }
    }
    sane_close(h);
    sane_exit();
}

// Checks descriptors that change from one call to the next. Every sane_get_option_descriptor call
// on an option counts, so each result is kept in a variable; fetching it again for a message would
// shift the call numbers that the checks rely on.
static void test_descriptor_lifecycle(void)
{
    begin("descriptor_lifecycle", "device d V M T\n"
                                  "option vanishing ; null_from 3\n"
                                  "option broken ; invalid_from 2\n"
                                  "option broken2 ; invalid_from 2 BUTTON\n"
                                  "option moving ; moving ; title Moving\n");
    SANE_Handle h = open_dev("velorfault:d");
    if (!h) {
        sane_exit();
        return;
    }
    // Per call, 1-based: non-NULL for calls before N, NULL from N on.
    for (int call = 1; call <= 4; ++call) {
        // null_from 3 means that calls 1 and 2 return a descriptor while calls 3 and 4 return
        // NULL.
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, 1);
        CHECK((d == NULL) == (call >= 3), "vanishing call %d: %p", call, (const void*)d);
    }
    static const struct {
        // The type expected from the second call on. invalid_from 2 alone gives the out-of-range
        // 99, while a type named after the number, here BUTTON, is used instead.
        int opt, later_type;
    } broken[] = { { 2, 99 }, { 3, SANE_TYPE_BUTTON } };
    for (size_t i = 0; i < sizeof broken / sizeof broken[0]; ++i) {
        const SANE_Option_Descriptor* d1 = sane_get_option_descriptor(h, broken[i].opt);
        // The first descriptor is examined before the next fetch, because it must still show the
        // ordinary type INT.
        CHECK(d1 && d1->type == SANE_TYPE_INT, "opt %d first call type %d", broken[i].opt, d1 ? (int)d1->type : -1);
        for (int call = 2; call <= 3; ++call) {
            const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, broken[i].opt);
            CHECK(d && (int)d->type == broken[i].later_type, "opt %d call %d type %d", broken[i].opt, call,
                d ? (int)d->type : -1);
        }
    }
    // All three pointers are kept, so the test shows both that each call gives a new address and
    // that the earlier copies can still be read, with the same content, after later calls.
    const SANE_Option_Descriptor* m[3];
    for (int i = 0; i < 3; ++i)
        m[i] = sane_get_option_descriptor(h, 4);
    CHECK(m[0] && m[1] && m[2] && m[0] != m[1] && m[1] != m[2] && m[0] != m[2], "moving addresses repeat");
    for (int i = 0; i < 3; ++i)
        CHECK(m[i] && !strcmp(m[i]->title, "Moving") && m[i]->type == SANE_TYPE_INT, "moving copy %d", i);
    sane_close(h);

    // A new open starts counting again.
    h = open_dev("velorfault:d");
    if (h) {
        // The previous handle had already reached NULL for this option, so a descriptor here shows
        // that the count belongs to the open device and not to the whole session.
        CHECK(sane_get_option_descriptor(h, 1) != NULL, "vanishing after reopen");
        sane_close(h);
    }
    sane_exit();
}

// ---------------------------------------------------------------------------

static SANE_Status read_frame(SANE_Handle h, int max_len, SANE_Byte* out, int out_cap, int* got, int* chunks,
    int chunk_sizes[], int max_chunks)
{
    *got = 0;
    *chunks = 0;
    // The limit keeps a backend that never ends its frame from hanging the test. The function then
    // returns GOOD, which differs from the end status the callers expect and so is reported there.
    for (int guard = 0; guard < 1000; ++guard) {
        // Callers must keep max_len within these 256 bytes, since the backend may fill as much as
        // it is allowed; the tests pass 100, 4 and 2.
        SANE_Byte buf[256];
        SANE_Int len = -1;
        SANE_Status st = sane_read(h, buf, max_len, &len);
        if (st != SANE_STATUS_GOOD) {
            // A read that does not return GOOD has to set the length to 0. The starting -1 exposes
            // one that leaves it alone.
            CHECK(len == 0, "len %d with status %s", len, sane_strstatus(st));
            return st;
        }
        // Sizes are stored only while there is room, but the count goes on, so it may end up
        // larger than the array. Callers must bound their index by more than the returned count.
        if (*chunks < max_chunks)
            chunk_sizes[*chunks] = len;
        (*chunks)++;
        // Bytes beyond out_cap are dropped, so got never exceeds the caller's buffer and every
        // index below it has been filled.
        for (int i = 0; i < len && *got < out_cap; ++i)
            out[(*got)++] = buf[i];
    }
    return SANE_STATUS_GOOD;
}

// Walks two pages of two frames each, with a jam on page 1. A frame line gives format, depth,
// pixels per line, lines, bytes per line and the last-frame flag, so each frame holds 2 * 4 = 8
// bytes, and chunk 3 splits them into reads of 3, 3 and 2. The read_status line names frame 1, its
// second read and page 1, so that frame delivers one chunk before the jam.
static void test_scan(void)
{
    begin("scan", "device d V M T\n"
                  "frame RED 8 4 2 4 0\n"
                  "frame GREEN 8 4 2 4 1\n"
                  "chunk 3\n"
                  "read_status 1 2 JAMMED 1\n"
                  "pages 2\n");
    SANE_Handle h = open_dev("velorfault:d");
    if (!h) {
        sane_exit();
        return;
    }
    static const struct {
        int page, frame;
        SANE_Frame format;
        SANE_Bool last;
        SANE_Status end;
        int nchunks;
        int chunk[3];
    } steps[] = {
        { 1, 0, SANE_FRAME_RED, SANE_FALSE, SANE_STATUS_EOF, 3, { 3, 3, 2 } },
        { 1, 1, SANE_FRAME_GREEN, SANE_TRUE, SANE_STATUS_JAMMED, 1, { 3 } },
        // After the jam the next start begins page 2 at frame 0; no jam there.
        { 2, 0, SANE_FRAME_RED, SANE_FALSE, SANE_STATUS_EOF, 3, { 3, 3, 2 } },
        { 2, 1, SANE_FRAME_GREEN, SANE_TRUE, SANE_STATUS_EOF, 3, { 3, 3, 2 } },
    };
    // Each step is a start, a parameter query and reads until the frame ends. No cancel comes in
    // between, because the next start must continue with the following frame or page on its own.
    for (size_t s = 0; s < sizeof steps / sizeof steps[0]; ++s) {
        CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
        SANE_Parameters p;
        memset(&p, 0, sizeof p);
        CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
        CHECK(p.format == steps[s].format && p.last_frame == steps[s].last && p.depth == 8
                && p.pixels_per_line == 4 && p.lines == 2 && p.bytes_per_line == 4,
            "step %zu params fmt %d last %d", s, p.format, p.last_frame);
        SANE_Byte data[64];
        int got = 0, nchunks = 0, sizes[8];
        // A max_len of 100 is well above the chunk size, so the chunk line alone decides how the
        // data is split.
        SANE_Status st = read_frame(h, 100, data, (int)sizeof data, &got, &nchunks, sizes, 8);
        CHECK(st == steps[s].end, "step %zu ended with %s", s, sane_strstatus(st));
        CHECK(nchunks == steps[s].nchunks, "step %zu chunks %d", s, nchunks);
        // Both limits are needed after a wrong chunk count: the expected one, at most 3, keeps the
        // index inside both arrays, and the actual one avoids sizes that were never stored.
        for (int c = 0; c < nchunks && c < steps[s].nchunks; ++c)
            CHECK(sizes[c] == steps[s].chunk[c], "step %zu chunk %d size %d", s, c, sizes[c]);
        for (int i = 0; i < got; ++i) {
            // Works for the jammed frame too, whose three delivered bytes must still be right.
            // Stopping at the first wrong byte keeps a shifted frame to a single reported failure.
            if (data[i] != pattern(i, steps[s].frame, steps[s].page)) {
                CHECK(0, "step %zu byte %d is %u", s, i, data[i]);
                break;
            }
        }
    }
    // Only two pages in the feeder.
    CHECK_STATUS(sane_start(h), SANE_STATUS_NO_DOCS);

    // The frontend's max_len limits a read below the chunk size.
    sane_close(h);
    // The old handle had run out of pages; a new open begins again at page 1, so the start
    // succeeds.
    h = open_dev("velorfault:d");
    if (h) {
        CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
        SANE_Byte data[64];
        int got = 0, nchunks = 0, sizes[8];
        CHECK_STATUS(read_frame(h, 2, data, (int)sizeof data, &got, &nchunks, sizes, 8), SANE_STATUS_EOF);
        // The limit of 2 is below the chunk size of 3, so the 8 bytes arrive in 4 reads.
        CHECK(got == 8 && nchunks == 4, "max_len 2: %d bytes in %d reads", got, nchunks);

        // Cancel mid-frame: the next read says CANCELLED.
        CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
        SANE_Int len = 0;
        // This is the first read of page 1's second frame, the one whose second read is described
        // as JAMMED. The cancel has to take precedence, so the read after it must say CANCELLED.
        CHECK_STATUS(sane_read(h, data, 64, &len), SANE_STATUS_GOOD);
        sane_cancel(h);
        CHECK_STATUS(sane_read(h, data, 64, &len), SANE_STATUS_CANCELLED);
        sane_close(h);
    }
    sane_exit();
}

// A fill line replaces the pattern of its page only.
static void test_fill(void)
{
    // The frame has its last flag set, so every start moves on to a new page, and without a pages
    // line four starts in a row succeed.
    begin("fill", "device d V M T\n"
                  "frame GRAY 8 4 2 4 1\n"
                  "fill 2 255\n"
                  "fill 3 0\n");
    SANE_Handle h = open_dev("velorfault:d");
    if (!h) {
        sane_exit();
        return;
    }
    for (int page = 1; page <= 4; ++page) {
        CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
        SANE_Byte data[64];
        int got = 0, nchunks = 0, sizes[8];
        CHECK_STATUS(read_frame(h, 100, data, (int)sizeof data, &got, &nchunks, sizes, 8), SANE_STATUS_EOF);
        CHECK(got == 8, "fill page %d: %d bytes", page, got);
        for (int i = 0; i < got; ++i) {
            // Page 4 shows that the page count went on through the filled pages: its first byte
            // must be 13 * 3 = 39.
            const int expected = page == 2 ? 255 : page == 3 ? 0 : pattern(i, 0, page);
            if (data[i] != expected) {
                CHECK(0, "fill page %d byte %d is %u, not %d", page, i, data[i], expected);
                break;
            }
        }
    }
    sane_close(h);
    sane_exit();
}

// page_image pages carry their file's parameters and bytes; without one a
// page keeps the frame lines.
static void test_page_image(void)
{
    // The three headers cover a comment line, fields separated only by spaces, and a bitmap
    // without a maximum value. Bytes per line follow from the depth: 5 grey samples take 5 bytes,
    // 10 one-bit pixels are rounded up to 2, and 2 colour pixels of 3 samples take 6.
    static const struct {
        const char* name;
        const char* header;
        SANE_Frame format;
        int depth, ppl, lines, bpl;
    } pages[] = {
        { "grey.pgm", "P5\n# a comment\n5 3\n255\n", SANE_FRAME_GRAY, 8, 5, 3, 5 },
        { "mono.pbm", "P4 10 2\n", SANE_FRAME_GRAY, 1, 10, 2, 2 },
        { "colour.ppm", "P6\n2 2 255\n", SANE_FRAME_RGB, 8, 2, 2, 6 },
    };
    char cfg[2048] = "device d V M T\nframe RED 8 4 2 4 0\nframe GREEN 8 4 2 4 1\n";
    for (size_t i = 0; i < 3; ++i) {
        char path[4200];
        // Takes the directory part of the description's path by printing only the characters
        // before its last slash. main always joins directory and file name with a slash, so one is
        // there to find.
        snprintf(path, sizeof path, "%.*s/%s", (int)(strrchr(g_cfg_path, '/') - g_cfg_path), g_cfg_path,
            pages[i].name);
        FILE* f = fopen(path, "wb");
        if (!f) {
            perror(path);
            exit(99);
        }
        fputs(pages[i].header, f);
        // Page contents don't overlap: the files run from 0 to 42, 50 to 59 and 100 to 133. Data
        // taken from the wrong file is therefore seen at its first byte.
        for (int b = 0; b < pages[i].bpl * pages[i].lines; ++b)
            fputc((int)(i * 50 + b * 3) & 0xff, f);
        fclose(f);
        // Page 1 by its full name, the others relative to the description file.
        char line[4300];
        // Index 0 becomes page 2, because page 1 is left to the frame lines.
        snprintf(line, sizeof line, "page_image %zu %s\n", i + 2, i == 0 ? path : pages[i].name);
        strcat(cfg, line);
    }
    strcat(cfg, "pages 4\n");
    begin("page_image", cfg);
    SANE_Handle h = open_dev("velorfault:d");
    if (!h) {
        sane_exit();
        return;
    }
    // Page 1 has two frames from the frame lines; pages 2..4 one frame each.
    for (int frame = 0; frame < 2; ++frame) {
        CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
        SANE_Byte data[64];
        int got = 0, nchunks = 0, sizes[8];
        CHECK_STATUS(read_frame(h, 100, data, (int)sizeof data, &got, &nchunks, sizes, 8), SANE_STATUS_EOF);
        // One byte is enough to tell the frames apart here, 35 in frame 0 and 36 in frame 1. It is
        // read only after the length has been found to be 8.
        CHECK(got == 8 && data[5] == pattern(5, frame, 1), "page 1 frame %d: %d bytes", frame, got);
    }
    for (int i = 0; i < 3; ++i) {
        SANE_Parameters p;
        memset(&p, 0, sizeof p);
        CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD); // the estimate before the start
        // Asked before sane_start, the parameters must already describe the coming page's image
        // and not the frame that was read last.
        CHECK(p.format == pages[i].format && p.depth == pages[i].depth, "page %d estimate fmt %d depth %d", i + 2,
            p.format, p.depth);
        CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
        memset(&p, 0, sizeof p);
        CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
        // An image page is a single frame, so last_frame must be set although the first frame line
        // of this device has it cleared.
        CHECK(p.format == pages[i].format && p.depth == pages[i].depth && p.pixels_per_line == pages[i].ppl
                && p.lines == pages[i].lines && p.bytes_per_line == pages[i].bpl && p.last_frame,
            "page %d params fmt %d depth %d %dx%d bpl %d last %d", i + 2, p.format, p.depth, p.pixels_per_line,
            p.lines, p.bytes_per_line, p.last_frame);
        SANE_Byte data[64];
        int got = 0, nchunks = 0, sizes[8];
        // A limit of 4 does not divide the grey page's 15 bytes, so it ends with a short read of 3
        // after three full ones.
        CHECK_STATUS(read_frame(h, 4, data, (int)sizeof data, &got, &nchunks, sizes, 8), SANE_STATUS_EOF);
        CHECK(got == pages[i].bpl * pages[i].lines, "page %d: %d bytes", i + 2, got);
        for (int b = 0; b < got; ++b) {
            if (data[b] != ((i * 50 + b * 3) & 0xff)) {
                CHECK(0, "page %d byte %d is %u", i + 2, b, data[b]);
                break;
            }
        }
    }
    CHECK_STATUS(sane_start(h), SANE_STATUS_NO_DOCS);
    sane_close(h);

    // A file that cannot be read, or is no PNM of 8 or 1 bits, fails the start of its page.
    static const char* broken[] = { "page_image 1 missing.pgm\n", "page_image 1 bad.pgm\n" };
    char bad[4200];
    snprintf(bad, sizeof bad, "%.*s/bad.pgm", (int)(strrchr(g_cfg_path, '/') - g_cfg_path), g_cfg_path);
    FILE* f = fopen(bad, "wb");
    if (f) {
        // The maximum value 65535 means two bytes per sample, which is what makes this file
        // unacceptable.
        fputs("P5 4 4 65535\n", f);
        fclose(f);
    }
    for (int i = 0; i < 2; ++i) {
        // Only the file is rewritten, inside the session that is already running, since the next
        // open reads the description again. The open itself must still succeed, and the failure
        // has to appear at sane_start.
        snprintf(cfg, sizeof cfg, "device d V M T\n%s", broken[i]);
        write_cfg(cfg);
        h = open_dev("velorfault:d");
        if (!h)
            continue;
        CHECK_STATUS(sane_start(h), SANE_STATUS_IO_ERROR);
        sane_close(h);
    }
    sane_exit();
}

// Checks that each described fault hits its own call and leaves the others as they were. A failed
// start leaves the parameters readable but the read INVAL, and failing parameters don't stop the
// data. Without a frame line the default frame has 64 bytes. In the last row the line count is -1,
// for unknown, and the final 35 is the byte total, so the frame ends halfway through its fourth
// 10-byte line.
static void test_scan_faults(void)
{
    static const struct {
        const char* cfg;
        SANE_Status start, params, read1;
        long total; // bytes delivered before EOF when read1 is GOOD
    } rows[] = {
        { "start_status COVER_OPEN\n", SANE_STATUS_COVER_OPEN, SANE_STATUS_GOOD, SANE_STATUS_INVAL, 0 },
        { "params_status IO_ERROR\n", SANE_STATUS_GOOD, SANE_STATUS_IO_ERROR, SANE_STATUS_GOOD, 64 },
        { "read_status 0 1 NO_DOCS\n", SANE_STATUS_GOOD, SANE_STATUS_GOOD, SANE_STATUS_NO_DOCS, 0 },
        { "read_status 0 1 EOF\n", SANE_STATUS_GOOD, SANE_STATUS_GOOD, SANE_STATUS_EOF, 0 },
        { "frame GRAY 8 10 -1 10 1 35\n", SANE_STATUS_GOOD, SANE_STATUS_GOOD, SANE_STATUS_GOOD, 35 },
    };
    begin("scan_faults", "device d V M T\n");
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char cfg[256];
        snprintf(cfg, sizeof cfg, "device d V M T\n%s", rows[i].cfg);
        write_cfg(cfg);
        SANE_Handle h = open_dev("velorfault:d");
        if (!h)
            continue;
        SANE_Status st = sane_start(h);
        CHECK(st == rows[i].start, "row %zu start %s", i, sane_strstatus(st));
        SANE_Parameters p;
        st = sane_get_parameters(h, &p);
        CHECK(st == rows[i].params, "row %zu params %s", i, sane_strstatus(st));
        SANE_Byte buf[256];
        SANE_Int len = 0;
        // The buffer is larger than any frame here and no chunk line limits the read, so one call
        // must bring the whole total and the next one EOF.
        st = sane_read(h, buf, sizeof buf, &len);
        CHECK(st == rows[i].read1, "row %zu read %s", i, sane_strstatus(st));
        if (st == SANE_STATUS_GOOD) {
            CHECK(len == rows[i].total, "row %zu got %d bytes", i, len);
            CHECK_STATUS(sane_read(h, buf, sizeof buf, &len), SANE_STATUS_EOF);
        }
        sane_cancel(h);
        sane_close(h);
    }
    sane_exit();
}

// Carries the handle to the reading thread and the results back. The main thread may look at the
// results only after pthread_join. The first byte has a meaning only when len is above 0.
typedef struct {
    SANE_Handle h;
    SANE_Status st;
    double ms;
    SANE_Int len;
    SANE_Byte first;
} ReadJob;

// Reads the monotonic clock, so a change of the system time can't distort a measured interval.
// Only differences between two results are useful.
static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Performs one read and times that call alone. It reports through the job and uses no CHECK,
// because the failure counter is not protected against two threads.
static void* read_thread(void* arg)
{
    ReadJob* job = arg;
    SANE_Byte buf[64];
    SANE_Int len = 0;
    double t0 = now_ms();
    job->st = sane_read(job->h, buf, sizeof buf, &len);
    job->ms = now_ms() - t0;
    job->len = len;
    job->first = buf[0];
    return NULL;
}

static void test_cancel_from_other_thread(void)
{
    // A slow read on a worker thread must end with CANCELLED soon after the
    // main thread cancels, long before the 3 s delay runs out.
    begin("cancel_thread", "device d V M T\nread_delay 3000\n");
    SANE_Handle h = open_dev("velorfault:d");
    if (!h) {
        sane_exit();
        return;
    }
    CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
    ReadJob job = { h, SANE_STATUS_GOOD, 0, 0, 0 };
    pthread_t t;
    if (pthread_create(&t, NULL, read_thread, &job) != 0) {
        CHECK(0, "pthread_create failed");
    } else {
        // Waits 100 ms so that the worker has time to get into its read before the cancel arrives.
        struct timespec pause = { 0, 100 * 1000000L };
        nanosleep(&pause, NULL);
        sane_cancel(h);
        // The join comes before the results are read and before sane_close, so the handle is not
        // closed while the worker may still be using it.
        pthread_join(t, NULL);
        CHECK_STATUS(job.st, SANE_STATUS_CANCELLED);
        // A read that ignored the delay would come in under 90 ms, and one that sat out the delay
        // would take about 3000. The lower limit is a little below the pause because the worker
        // starts its clock slightly after the thread is created.
        CHECK(job.ms >= 90 && job.ms < 1500, "read took %.0f ms", job.ms);
    }
    sane_close(h);
    sane_exit();
}

// Opens the file anew on each call, so it can be polled while the backend is adding lines. A log
// that does not exist yet counts as 0. Whole lines are compared, so a longer line that contains
// the word does not match.
static int log_count(const char* want)
{
    FILE* f = fopen(g_log_path, "r");
    if (!f)
        return 0;
    char line[256];
    int n = 0;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        n += !strcmp(line, want);
    }
    fclose(f);
    return n;
}

static void test_read_hold(void)
{
    // A read held on another thread until the cancel answers what it had: the next bytes or the
    // frame's end. The cancel still ends the page: the next read is CANCELLED and the next
    // start begins page 2, not the page's second frame. A hold for page 1 alone leaves page 2's
    // reads free.
    static const struct {
        // The numbers are the frame, the byte offset at which a read is held and, if given, the
        // page. Frame 0 has 16 * 4 = 64 bytes, so offset 0 holds the first read and offset 64 the
        // one that finds the end. Only the first row needs a page, since page 2's first read is
        // also at offset 0.
        const char* hold;
        int before; // reads of 64 bytes before the held one
        SANE_Status held;
        SANE_Int len;
        int read_after; // a read after the held one, or the next start at once
    } rows[] = {
        { "read_hold 0 0 1\n", 0, SANE_STATUS_GOOD, 64, 1 },
        { "read_hold 0 64\n", 1, SANE_STATUS_EOF, 0, 0 },
    };
    g_group = "read_hold";
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char cfg[256];
        snprintf(cfg, sizeof cfg, "device d V M T\nframe GRAY 8 16 4 16 0\nframe GRAY 8 8 2 8 1\n%s",
            rows[i].hold);
        // The old log goes before each row, because a hold line from the previous row would end
        // the wait below at once. The variable is set before begin so that the whole session is
        // logged.
        unlink(g_log_path);
        setenv("VELORFAULT_LOG", g_log_path, 1);
        begin("read_hold", cfg);
        SANE_Handle h = open_dev("velorfault:d");
        if (!h) {
            sane_exit();
            continue;
        }
        CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
        SANE_Byte buf[256];
        SANE_Int len = 0;
        for (int k = 0; k < rows[i].before; ++k) {
            CHECK_STATUS(sane_read(h, buf, sizeof buf, &len), SANE_STATUS_GOOD);
            CHECK(len == 64, "row %zu read %d got %d bytes", i, k + 1, len);
        }
        CHECK(log_count("hold") == 0, "row %zu: held before the read", i);
        // INVAL and -1 are results no row expects, so values that the thread failed to store can't
        // pass.
        ReadJob job = { h, SANE_STATUS_INVAL, 0, -1, 0 };
        pthread_t t;
        if (pthread_create(&t, NULL, read_thread, &job) != 0) {
            CHECK(0, "pthread_create failed");
        } else {
            // Bounded only so that a read that is never held fails instead of hanging.
            for (int waited = 0; log_count("hold") == 0 && waited < 60000; waited += 10) {
                struct timespec pause = { 0, 10 * 1000000L };
                nanosleep(&pause, NULL);
            }
            // The log line is the proof that the worker is really waiting inside the read.
            // Cancelling earlier could end the read before it was held and would test something
            // else.
            CHECK(log_count("hold") == 1, "row %zu: the read was not held", i);
            sane_cancel(h);
            pthread_join(t, NULL);
            CHECK(job.st == rows[i].held, "row %zu held read %s", i, sane_strstatus(job.st));
            CHECK(job.len == rows[i].len, "row %zu held read got %d bytes", i, job.len);
            if (job.len > 0)
                CHECK(job.first == pattern(0, 0, 1), "row %zu first byte %d", i, job.first);
        }
        if (rows[i].read_after)
            CHECK_STATUS(sane_read(h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
        CHECK_STATUS(sane_start(h), SANE_STATUS_GOOD);
        SANE_Parameters p;
        CHECK_STATUS(sane_get_parameters(h, &p), SANE_STATUS_GOOD);
        // The width identifies the frame: the first frame of a page has 16 pixels per line and the
        // second has 8.
        CHECK(p.pixels_per_line == 16, "row %zu: the start after the cancel gave frame of %d pixels", i,
            p.pixels_per_line);
        CHECK_STATUS(sane_read(h, buf, sizeof buf, &len), SANE_STATUS_GOOD);
        // The first byte identifies the page: pattern(0, 0, 2) is 13, while page 1 begins with 0.
        CHECK(len > 0 && buf[0] == pattern(0, 0, 2), "row %zu: page 2 begins with %d", i, buf[0]);
        sane_cancel(h);
        sane_close(h);
        sane_exit();
        // Removed again so that the following tests run without a log.
        unsetenv("VELORFAULT_LOG");
    }
}

// Measures sane_open alone, leaving out the session start. Only a lower limit is checked, because
// a busy machine may add any amount of time; 199 instead of 200 leaves a millisecond for rounding.
static void test_open_delay(void)
{
    // A slow device keeps sane_open waiting at least as long as asked.
    begin("open_delay", "device d V M T\nopen_delay 200\n");
    double t0 = now_ms();
    SANE_Handle h = open_dev("velorfault:d");
    double ms = now_ms() - t0;
    CHECK(ms >= 199, "open took %.0f ms", ms);
    if (h)
        sane_close(h);
    sane_exit();
}

// ---------------------------------------------------------------------------

static void test_call_log(void)
{
    // The log is compared line by line from its start, so anything left by the hold test or an
    // earlier run has to go first.
    unlink(g_log_path);
    setenv("VELORFAULT_LOG", g_log_path, 1);
    // The frame has 2 bytes, so the first read below takes all of them and the second only meets
    // the end. Both must be logged, and so must SET_AUTO, although this option has no auto line.
    // The log records calls, whatever their outcome.
    begin("call_log", "device d V M T\noption x\nframe GRAY 8 2 1 2 1\n");
    const SANE_Device** list;
    sane_get_devices(&list, SANE_FALSE);
    SANE_Handle h = open_dev("velorfault:d");
    if (h) {
        sane_get_option_descriptor(h, 1);
        SANE_Word w = 1;
        sane_control_option(h, 1, SANE_ACTION_SET_VALUE, &w, NULL);
        sane_control_option(h, 1, SANE_ACTION_GET_VALUE, &w, NULL);
        sane_control_option(h, 1, SANE_ACTION_SET_AUTO, NULL, NULL);
        sane_start(h);
        SANE_Parameters p;
        sane_get_parameters(h, &p);
        SANE_Byte buf[8];
        SANE_Int len;
        sane_read(h, buf, sizeof buf, &len);
        sane_read(h, buf, sizeof buf, &len);
        sane_cancel(h);
        sane_close(h);
    }
    // The session has to end before the log is examined, because exit is the last line expected in
    // it.
    sane_exit();
    unsetenv("VELORFAULT_LOG");

    static const char* const want[] = {
        "init",
        "get_devices",
        "open d",
        "get_option_descriptor 1",
        "control_option 1 SET_VALUE",
        "control_option 1 GET_VALUE",
        "control_option 1 SET_AUTO",
        "start",
        "get_parameters",
        "read",
        "read",
        "cancel",
        "close",
        "exit",
    };
    const size_t nwant = sizeof want / sizeof want[0];
    FILE* f = fopen(g_log_path, "r");
    CHECK(f != NULL, "no log file at %s", g_log_path);
    if (!f)
        return;
    char line[256];
    size_t n = 0;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = '\0';
        // Surplus lines are counted but not compared, which keeps the index inside the array; the
        // final count check reports them.
        if (n < nwant)
            CHECK(!strcmp(line, want[n]), "log line %zu is '%s', want '%s'", n + 1, line, want[n]);
        ++n;
    }
    fclose(f);
    CHECK(n == nwant, "log has %zu lines, want %zu", n, nwant);
}

// Prepares the work directory and the environment, then runs the tests one after another. Each
// test writes its own description and ends its own session, so the order of the calls carries no
// meaning.
int main(int argc, char** argv)
{
    const char* dir = argc > 1 ? argv[1] : "faultsane-selftest-work";
    // An existing directory is fine, so the same one can be used for repeated runs; the tests
    // overwrite their files in it.
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
        perror(dir);
        return 99;
    }
    snprintf(g_cfg_path, sizeof g_cfg_path, "%s/velorfault.conf", dir);
    snprintf(g_log_path, sizeof g_log_path, "%s/velorfault.log", dir);
    // Set once, before the first sane_init, and valid for all tests, because they change the
    // content of this file and not its path.
    setenv("VELORFAULT_CONFIG", g_cfg_path, 1);
    // A log path inherited from the caller's environment is dropped, so only the tests that ask
    // for a log write one.
    unsetenv("VELORFAULT_LOG");
    if (!getenv("SANE_CONFIG_DIR"))
        fprintf(stderr, "warning: SANE_CONFIG_DIR is not set; the system dll.conf will be used\n");

    test_devices();
    test_open_status();
    test_option_descriptors();
    test_option0_faults();
    test_set_value_effects();
    test_descriptor_lifecycle();
    test_scan();
    test_fill();
    test_page_image();
    test_scan_faults();
    test_cancel_from_other_thread();
    test_read_hold();
    test_open_delay();
    test_call_log();

    if (g_failures)
        fprintf(stderr, "%d check(s) failed\n", g_failures);
    else
        printf("all faultsane checks passed\n");
    // Only the low 8 bits of an exit status reach the parent process, so 256 failures would look
    // like success without the cap.
    return g_failures > 255 ? 255 : g_failures;
}
