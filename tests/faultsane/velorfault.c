// SPDX-License-Identifier: LGPL-2.1-or-later
//
// velorfault: a SANE backend whose devices, options and scan behaviour come
// from a text file, so tests can produce backend faults on demand.
// The file format and the call log format are described in README.md.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <sane/sane.h>
#include <sane/saneopts.h>

// The entry points stay visible to the loader even when the rest is built with hidden symbol
// visibility.
#define VF_EXPORT __attribute__((visibility("default")))

// These limits size the fixed arrays inside Config and Opt. A description line that would pass one
// is reported and skipped, so the counters beside the arrays never run past their ends.
enum {
    MAX_DEVICES = 32,
    MAX_OPTIONS = 128, // including option 0
    MAX_EFFECTS = 16,
    MAX_FRAMES = 16,
    MAX_INJECT = 64,
    MAX_OPEN_STATUS = 32,
    MAX_START_STATUS = 16,
    MAX_FILL_PAGES = 64,
    MAX_TOKENS = 64,
};

// ---------------------------------------------------------------------------
// Arena: everything a parsed description owns, freed in one go. Descriptor
// strings and copies handed to the frontend must stay valid until close.

typedef struct ArenaNode {
    struct ArenaNode* next;
    // The max_align_t element type gives the payload an alignment that suits all the structs, word
    // lists and strings placed in it.
    max_align_t data[];
} ArenaNode;

typedef struct {
    ArenaNode* head;
} Arena;

// Returns zero-filled memory that lives until arena_free. There is no way to release a single
// block, so whatever is replaced while parsing simply stays until the whole config goes.
static void* arena_alloc(Arena* a, size_t n)
{
    // The extra byte keeps a terminator behind a request even when the caller fills all n bytes,
    // and calloc's zeroing is what arena_strdup and parse_value_for rely on.
    ArenaNode* node = calloc(1, sizeof(ArenaNode) + n + 1);
    if (!node)
        abort(); // a test backend has no sensible way to continue
    node->next = a->head;
    a->head = node;
    return node->data;
}

// Copies only the n characters; the terminator comes from the zeroed block. The argument must not
// be NULL, so callers that accept null map it beforehand with str_or_null.
static char* arena_strdup(Arena* a, const char* s)
{
    size_t n = strlen(s);
    char* d = arena_alloc(a, n + 1);
    memcpy(d, s, n);
    return d;
}

static void arena_free(Arena* a)
{
    ArenaNode* n = a->head;
    while (n) {
        // The link has to be read before the node is freed, because it lies inside the node.
        ArenaNode* next = n->next;
        free(n);
        n = next;
    }
    a->head = NULL;
}

// ---------------------------------------------------------------------------
// Description model

typedef struct {
    int n;
    char** s;
    // Tells "null" from null and ";" from ;, since the quotes themselves are stripped from the
    // text.
    unsigned char* quoted;
    // Set by parse_line, not by tokenize. Errors found later in finalize use it to name the line
    // they came from.
    int line;
} Toks;

enum EffectKind { EFF_INACTIVE, EFF_ACTIVE, EFF_VALUE, EFF_TITLE, EFF_DESC, EFF_CONSTRAINT, EFF_CAP };

// One on_set line: a change made to the target option when the option holding it is set. Only the
// fields that belong to the kind are filled: text for titles and descriptions, cap for
// capabilities, and args for values and constraints, which finalize turns into value or ctype and
// cptr.
typedef struct {
    // An option number, at least 1 when parsed. The upper bound is checked in finalize, because
    // the line may name an option that is defined further down.
    int target;
    int kind;
    Toks args; // raw, parsed against the target at finalize time
    const char* text;
    SANE_Int cap;
    unsigned char* value;
    SANE_Constraint_Type ctype;
    const void* cptr;
} Effect;

// One option: the descriptor the frontend sees, the stored value, and the faults to play. The has_
// flags record that a line was given, so that an explicit zero, such as size 0, is not replaced by
// a default.
typedef struct {
    SANE_Option_Descriptor d;
    unsigned char* value; // max(size, sizeof(SANE_Word)) + 1 bytes
    // Kept raw until finalize, because type and size may follow the value in the description and
    // both decide how it is read.
    Toks value_toks, cons_toks, auto_toks, store_toks;
    int has_size, has_cap, has_value, has_auto_value, has_store;
    int has_claim; // the descriptor reports claim_size; the value is then out of reach
    SANE_Int claim_size;
    // Zero cannot mean "no fault", because SANE_STATUS_GOOD is 0. A configured GOOD is played like
    // the other statuses: the call returns it at once and neither reads nor stores a value.
    int get_status, set_status; // -1: no fault
    int auto_mode; // 0 unsupported, 1 accepted, 2 fails with auto_status
    int auto_status;
    unsigned char *auto_value, *store_value;
    SANE_Int set_info;
    Effect eff[MAX_EFFECTS];
    int neff;
    int null_from, invalid_from, invalid_type, moving;
    int calls; // sane_get_option_descriptor calls within this open
    // Holds the copy with the wrong type that invalid_from reports. The real descriptor in d stays
    // intact, so control_option keeps working with the true type.
    SANE_Option_Descriptor bad;
} Opt;

typedef struct {
    SANE_Frame format;
    int depth, ppl, lines, bpl, last;
    // The number of bytes sane_read delivers for the frame. It may be set apart from bpl * lines,
    // so the data can be shorter or longer than the parameters announce.
    long total;
    const unsigned char* data; // a page_image's bytes; NULL: the pattern
} Frame;

// One planned read result. Frames count from 0, reads from 1 within the frame, and pages from 1,
// with page 0 matching every page.
typedef struct {
    int frame, read, page, status;
} Inject;

// A parsed description together with its running state. Each open gets its own, so option values,
// descriptor call counts and loaded pictures are not shared between handles.
typedef struct {
    Arena a;
    SANE_Device devs[MAX_DEVICES];
    int ndevs;
    struct {
        const char* dev; // NULL: every device
        int status;
    } open_status[MAX_OPEN_STATUS];
    int nopen_status;
    Opt opts[MAX_OPTIONS];
    int nopts; // including option 0
    int count_override, has_count_override;
    struct {
        int status, call; // call 0: every call
    } start_status[MAX_START_STATUS];
    int nstart_status;
    int params_status;
    int pages; // 0: unlimited
    int chunk; // 0: as much as the frontend asks for
    int read_delay_ms;
    int open_delay_ms;
    int stall_frame, stall_read, stall_block; // stall_read 0: no stall
    int hold_frame, hold_page, hold_set; // hold_set 0: no read_hold; hold_page 0: every page
    long hold_bytes;
    int cancel_delay_ms;
    // The offset by one leaves 0 free to mean "no fill": a fill byte of 0 is stored as 1 and 255
    // as 256, which is why the element is a short.
    short fill[MAX_FILL_PAGES + 1]; // by page, 1-based: byte + 1; 0: the usual pattern
    const char* image_path[MAX_FILL_PAGES + 1]; // by page: a PNM file in place of the frame lines
    Frame image[MAX_FILL_PAGES + 1]; // its frame, read at the page's first use
    int io_mode_ok;
    Frame frames[MAX_FRAMES];
    int nframes;
    Inject inject[MAX_INJECT];
    int ninject;
} Config;

// ---------------------------------------------------------------------------
// Globals

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER; // config, handles, scan state
// Separate from g_lock because sane_read logs its hold while holding g_lock. The order is g_lock
// first, then this one, so nothing may take g_lock while holding the log lock.
static pthread_mutex_t g_log_lock = PTHREAD_MUTEX_INITIALIZER;
// The entries of g_devlist point into this config, so the two are freed and replaced together.
static Config* g_devcfg; // read at init/get_devices, owns the device list
static const SANE_Device** g_devlist;

// A start leads to ST_SCANNING and the end of a frame to ST_FRAME_DONE, from which the next start
// may go on with the page. A cancel or an injected error leads to ST_ABORTED. From ST_ABORTED or
// ST_IDLE, the next start begins a new page.
enum ScanState { ST_IDLE, ST_SCANNING, ST_FRAME_DONE, ST_ABORTED };

// One open device, linked into g_handles. All fields are read and changed under g_lock, and after
// the lock has been dropped the handle must be looked up again, because a close may have freed it.
typedef struct Handle {
    struct Handle* next;
    Config* cfg;
    int dev;
    int state;
    // 0 until the first successful start, then the 1-based number of the current page. It is not
    // reset by a cancel.
    int page; // pages started in this open
    int frame;
    // Bytes of the current frame already handed out; also the offset at which the next read
    // continues.
    long delivered;
    int reads;
    int starts;
    // Set by sane_cancel and cleared only by a successful sane_start, so reads in between keep
    // answering CANCELLED.
    int cancelled;
    int held; // this frame's read_hold has been served
} Handle;

static Handle* g_handles;

// ---------------------------------------------------------------------------
// Call log

static void vf_log(const char* fmt, ...)
{
    // Looked up on each call, so setting or clearing the variable takes effect at once.
    const char* path = getenv("VELORFAULT_LOG");
    if (!path || !*path)
        return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    // The size passed is 511, so at most 510 characters and a terminator are written, which leaves
    // room for the newline. The return value is the length the full text would have had, so it
    // needs the clamp below: for a 600-character message n becomes 510, and 511 bytes go to the
    // file.
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (n > (int)sizeof line - 2)
        n = (int)sizeof line - 2;
    // Overwrites the terminator. From here on the buffer is a counted run of bytes, not a C
    // string.
    line[n++] = '\n';
    pthread_mutex_lock(&g_log_lock);
    // Opened anew for each message in append mode, so lines go to the current end of the file even
    // if another process writes there too. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const char* p = line;
        size_t left = (size_t)n;
        while (left > 0) {
            ssize_t w = write(fd, p, left);
            // A signal before anything was written is no failure, so the write is tried again. On
            // any other error the rest of the line is dropped, since logging must not change what
            // the SANE call returns.
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            p += w;
            left -= (size_t)w;
        }
        close(fd);
    }
    pthread_mutex_unlock(&g_log_lock);
}

// ---------------------------------------------------------------------------
// Name tables

typedef struct {
    const char* name;
    int value;
} NameVal;

// Each of these tables ends with a NULL name, which is where lookup stops.
static const NameVal k_status[] = {
    { "GOOD", SANE_STATUS_GOOD },
    { "UNSUPPORTED", SANE_STATUS_UNSUPPORTED },
    { "CANCELLED", SANE_STATUS_CANCELLED },
    { "DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY },
    { "INVAL", SANE_STATUS_INVAL },
    { "EOF", SANE_STATUS_EOF },
    { "JAMMED", SANE_STATUS_JAMMED },
    { "NO_DOCS", SANE_STATUS_NO_DOCS },
    { "COVER_OPEN", SANE_STATUS_COVER_OPEN },
    { "IO_ERROR", SANE_STATUS_IO_ERROR },
    { "NO_MEM", SANE_STATUS_NO_MEM },
    { "ACCESS_DENIED", SANE_STATUS_ACCESS_DENIED },
    { NULL, 0 },
};

static const NameVal k_type[] = {
    { "BOOL", SANE_TYPE_BOOL },
    { "INT", SANE_TYPE_INT },
    { "FIXED", SANE_TYPE_FIXED },
    { "STRING", SANE_TYPE_STRING },
    { "BUTTON", SANE_TYPE_BUTTON },
    { "GROUP", SANE_TYPE_GROUP },
    { NULL, 0 },
};

static const NameVal k_unit[] = {
    { "NONE", SANE_UNIT_NONE },
    { "PIXEL", SANE_UNIT_PIXEL },
    { "BIT", SANE_UNIT_BIT },
    { "MM", SANE_UNIT_MM },
    { "DPI", SANE_UNIT_DPI },
    { "PERCENT", SANE_UNIT_PERCENT },
    { "MICROSECOND", SANE_UNIT_MICROSECOND },
    { NULL, 0 },
};

static const NameVal k_cap[] = {
    { "soft_select", SANE_CAP_SOFT_SELECT },
    { "hard_select", SANE_CAP_HARD_SELECT },
    { "soft_detect", SANE_CAP_SOFT_DETECT },
    { "emulated", SANE_CAP_EMULATED },
    { "automatic", SANE_CAP_AUTOMATIC },
    { "inactive", SANE_CAP_INACTIVE },
    { "advanced", SANE_CAP_ADVANCED },
    { NULL, 0 },
};

// "none" adds no bit, so a description can state outright that a set reports nothing.
static const NameVal k_info[] = {
    { "inexact", SANE_INFO_INEXACT },
    { "reload_options", SANE_INFO_RELOAD_OPTIONS },
    { "reload_params", SANE_INFO_RELOAD_PARAMS },
    { "none", 0 },
    { NULL, 0 },
};

static const NameVal k_frame[] = {
    { "GRAY", SANE_FRAME_GRAY },
    { "RGB", SANE_FRAME_RGB },
    { "RED", SANE_FRAME_RED },
    { "GREEN", SANE_FRAME_GREEN },
    { "BLUE", SANE_FRAME_BLUE },
    { NULL, 0 },
};

// Accepts a whole string only, and leaves *out alone on failure. Base 0 means 0x10 is read as 16
// and 010 as 8.
static int parse_long(const char* s, long* out)
{
    if (!s || !*s)
        return 0;
    char* end = NULL;
    // strtol reports overflow only through errno and does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    long v = strtol(s, &end, 0);
    if (errno || *end)
        return 0;
    *out = v;
    return 1;
}

// The range is checked before the cast, because long can be wider than int and the cast would
// quietly cut the value.
static int parse_int(const char* s, int* out)
{
    long v;
    if (!parse_long(s, &v) || v < INT32_MIN || v > INT32_MAX)
        return 0;
    *out = (int)v;
    return 1;
}

static int parse_fixed(const char* s, SANE_Word* out)
{
    if (!s || !*s)
        return 0;
    char* end = NULL;
    errno = 0;
    double v = strtod(s, &end);
    if (errno || *end || v < -32768.0 || v >= 32768.0)
        return 0;
    *out = SANE_FIX(v);
    return 1;
}

// Symbolic name (case-insensitive, optional prefix) or a raw integer.
static int lookup(const NameVal* t, const char* prefix, const char* s, int* out)
{
    // The prefix is optional and matched without regard to case, so SANE_STATUS_JAMMED and jammed
    // find the same entry.
    size_t pl = prefix ? strlen(prefix) : 0;
    if (pl && strncasecmp(s, prefix, pl) == 0)
        s += pl;
    for (; t->name; ++t) {
        if (strcasecmp(t->name, s) == 0) {
            *out = t->value;
            return 1;
        }
    }
    // Numbers outside the table pass through unchanged, which lets a description use status, type
    // or capability values that have no name here.
    return parse_int(s, out);
}

static int parse_bool(const char* s, int* out)
{
    if (!strcasecmp(s, "true") || !strcasecmp(s, "yes") || !strcmp(s, "1")) {
        *out = 1;
        return 1;
    }
    if (!strcasecmp(s, "false") || !strcasecmp(s, "no") || !strcmp(s, "0")) {
        *out = 0;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Parser

typedef struct {
    Config* c;
    const char* file;
    int line;
    // The option that attribute lines apply to. NULL until the first option or option0 line.
    Opt* cur;
} Parser;

static void perr(const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "velorfault: %s:%d: ", file, line);
    vfprintf(stderr, fmt, ap);
    fputs(" (line ignored)\n", stderr);
    va_end(ap);
}

// Splits a line into whitespace-separated tokens; "..." quotes (backslash
// escapes a quote or a backslash); '#' outside quotes starts a comment. Returns -1 on malformed input.
static int tokenize(Arena* a, const char* line, Toks* out)
{
    // One buffer holds all tokens of the line. Unquoting only shortens the text, and each
    // terminator takes the place of a blank, a quote or the end of the line, so strlen + 1 bytes
    // are enough.
    char* buf = arena_alloc(a, strlen(line) + 1);
    out->s = arena_alloc(a, sizeof(char*) * MAX_TOKENS);
    out->quoted = arena_alloc(a, MAX_TOKENS);
    out->n = 0;
    const char* p = line;
    char* w = buf;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        // Tested only where a token could begin, so a '#' in the middle of an unquoted word, as in
        // a#b, belongs to the word.
        if (!*p || *p == '#')
            return out->n;
        if (out->n >= MAX_TOKENS)
            return -1;
        out->s[out->n] = w;
        out->quoted[out->n] = 0;
        if (*p == '"') {
            out->quoted[out->n] = 1;
            ++p;
            while (*p && *p != '"') {
                // Before other characters the backslash is kept, so "a\n" gives the three
                // characters a, backslash and n, not a line break.
                if (*p == '\\' && (p[1] == '"' || p[1] == '\\'))
                    ++p;
                *w++ = *p++;
            }
            if (*p != '"')
                return -1;
            ++p;
            // A closing quote has to end the token: "a"b is malformed instead of becoming one or
            // two words.
            if (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '#')
                return -1;
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                *w++ = *p++;
        }
        *w++ = '\0';
        out->n++;
    }
}

// A view that starts at token from and shares the arrays of the original. Callers check the token
// count first, because n would otherwise become negative.
static Toks sub_toks(const Toks* t, int from)
{
    Toks r = *t;
    r.s += from;
    r.quoted += from;
    r.n -= from;
    return r;
}

// Unquoted "null" stands for a NULL pointer.
static const char* str_or_null(const Toks* t, int i)
{
    if (!t->quoted[i] && strcmp(t->s[i], "null") == 0)
        return NULL;
    return t->s[i];
}

// An empty list succeeds with 0, so a bare cap line removes all capabilities. *out is written only
// when each word was understood.
static int parse_caps(const Toks* t, int from, SANE_Int* out)
{
    SANE_Int cap = 0;
    for (int i = from; i < t->n; ++i) {
        int v;
        if (!lookup(k_cap, NULL, t->s[i], &v))
            return 0;
        cap |= v;
    }
    *out = cap;
    return 1;
}

// Sets what an option has before its attributes are read. The title starts out as the same pointer
// as the name, so an option named null also has a NULL title unless one is given.
static void init_opt(Opt* o, const char* name)
{
    memset(o, 0, sizeof *o);
    o->d.name = name;
    o->d.title = name;
    o->d.desc = "";
    o->d.type = SANE_TYPE_INT;
    o->d.unit = SANE_UNIT_NONE;
    o->get_status = o->set_status = -1;
    // A number that is in none of the k_type entries; it is what invalid_from reports when no type
    // is given.
    o->invalid_type = 99;
}

// Option 0 is the option count, as SANE requires, and is set up here so that it exists even for an
// empty description. The numbers of the described options therefore begin at 1.
static void init_config(Config* c)
{
    memset(c, 0, sizeof *c);
    c->params_status = -1;
    Opt* o0 = &c->opts[0];
    init_opt(o0, SANE_NAME_NUM_OPTIONS);
    o0->d.title = SANE_TITLE_NUM_OPTIONS;
    o0->d.desc = SANE_DESC_NUM_OPTIONS;
    o0->d.size = sizeof(SANE_Word);
    o0->d.cap = SANE_CAP_SOFT_DETECT;
    o0->has_size = o0->has_cap = 1;
    c->nopts = 1;
}

// The limits include the keyword itself, so 2, 2 means exactly one argument; the message subtracts
// it again. A negative max means no upper limit.
static int need(Parser* p, const Toks* t, int min, int max)
{
    if (t->n < min || (max >= 0 && t->n > max)) {
        perr(p->file, p->line, "'%s' takes %d..%d arguments", t->s[0], min - 1, max < 0 ? 99 : max - 1);
        return 0;
    }
    return 1;
}

// Reports the error itself, so callers only have to return.
static int status_arg(Parser* p, const char* s, int* out)
{
    if (!lookup(k_status, "SANE_STATUS_", s, out)) {
        perr(p->file, p->line, "unknown status '%s'", s);
        return 0;
    }
    return 1;
}

// Applies one attribute to the current option. Whatever does not depend on the final type or size
// is stored at once; values and constraints are only remembered as tokens. A repeated attribute
// replaces the earlier one, except on_set, which adds to a list.
static void parse_option_attr(Parser* p, const Toks* t)
{
    Opt* o = p->cur;
    const char* k = t->s[0];
    int v;
    if (!strcmp(k, "title") || !strcmp(k, "desc")) {
        if (!need(p, t, 2, 2))
            return;
        const char* s = str_or_null(t, 1);
        s = s ? arena_strdup(&p->c->a, s) : NULL;
        // The keyword is already known to be one of two, so its first letter is enough to tell
        // them apart. The same shortcut is used further down.
        if (k[0] == 't')
            o->d.title = s;
        else
            o->d.desc = s;
    } else if (!strcmp(k, "type")) {
        if (!need(p, t, 2, 2))
            return;
        if (!lookup(k_type, "SANE_TYPE_", t->s[1], &v)) {
            perr(p->file, p->line, "unknown type '%s'", t->s[1]);
            return;
        }
        o->d.type = v;
    } else if (!strcmp(k, "unit")) {
        if (!need(p, t, 2, 2))
            return;
        if (!lookup(k_unit, "SANE_UNIT_", t->s[1], &v)) {
            perr(p->file, p->line, "unknown unit '%s'", t->s[1]);
            return;
        }
        o->d.unit = v;
    } else if (!strcmp(k, "size")) {
        if (!need(p, t, 2, 2))
            return;
        // This is the real size that the value buffers are allocated with, hence the upper limit.
        // claim_size below has none, because it only ends up in the descriptor.
        if (!parse_int(t->s[1], &v) || v < 0 || v > 65536) {
            perr(p->file, p->line, "bad size '%s'", t->s[1]);
            return;
        }
        o->d.size = v;
        o->has_size = 1;
    } else if (!strcmp(k, "claim_size")) {
        if (!need(p, t, 2, 2))
            return;
        if (!parse_int(t->s[1], &v) || v < 0) {
            perr(p->file, p->line, "bad claimed size '%s'", t->s[1]);
            return;
        }
        o->claim_size = v;
        o->has_claim = 1;
    } else if (!strcmp(k, "cap")) {
        SANE_Int cap;
        if (!parse_caps(t, 1, &cap)) {
            perr(p->file, p->line, "bad capability list");
            return;
        }
        o->d.cap = cap;
        o->has_cap = 1;
    } else if (!strcmp(k, "constraint")) {
        if (!need(p, t, 2, -1))
            return;
        o->cons_toks = sub_toks(t, 1);
    } else if (!strcmp(k, "value")) {
        if (!need(p, t, 2, -1))
            return;
        o->value_toks = sub_toks(t, 1);
        o->has_value = 1;
    } else if (!strcmp(k, "get_status") || !strcmp(k, "set_status")) {
        if (!need(p, t, 2, 2) || !status_arg(p, t->s[1], &v))
            return;
        if (k[0] == 'g')
            o->get_status = v;
        else
            o->set_status = v;
    } else if (!strcmp(k, "auto")) {
        if (!need(p, t, 2, 2))
            return;
        if (!strcasecmp(t->s[1], "ok")) {
            o->auto_mode = 1;
        } else if (!strcasecmp(t->s[1], "unsupported")) {
            o->auto_mode = 0;
        } else {
            // Any word other than ok and unsupported must be a status. With auto GOOD, SET_AUTO
            // reports success but changes no value and applies no effects.
            if (!status_arg(p, t->s[1], &v))
                return;
            o->auto_mode = 2;
            o->auto_status = v;
        }
    } else if (!strcmp(k, "auto_value")) {
        if (!need(p, t, 2, -1))
            return;
        o->auto_toks = sub_toks(t, 1);
        o->has_auto_value = 1;
    } else if (!strcmp(k, "set_store")) {
        if (!need(p, t, 2, -1))
            return;
        o->store_toks = sub_toks(t, 1);
        o->has_store = 1;
    } else if (!strcmp(k, "set_info")) {
        // Collected in a local first, so a bad word leaves the earlier set_info untouched.
        SANE_Int info = 0;
        for (int i = 1; i < t->n; ++i) {
            if (!lookup(k_info, NULL, t->s[i], &v)) {
                perr(p->file, p->line, "unknown info bit '%s'", t->s[i]);
                return;
            }
            info |= v;
        }
        o->set_info = info;
    } else if (!strcmp(k, "on_set")) {
        if (!need(p, t, 3, -1))
            return;
        if (o->neff >= MAX_EFFECTS) {
            perr(p->file, p->line, "too many on_set lines for this option");
            return;
        }
        // Built in a local and appended only after all checks, so a bad line takes up no slot.
        Effect e;
        memset(&e, 0, sizeof e);
        e.args.line = t->line;
        if (!parse_int(t->s[1], &e.target) || e.target < 1) {
            perr(p->file, p->line, "bad target option '%s'", t->s[1]);
            return;
        }
        const char* a = t->s[2];
        if (!strcmp(a, "inactive") || !strcmp(a, "active")) {
            if (!need(p, t, 3, 3))
                return;
            e.kind = a[0] == 'i' ? EFF_INACTIVE : EFF_ACTIVE;
        } else if (!strcmp(a, "title") || !strcmp(a, "desc")) {
            if (!need(p, t, 4, 4))
                return;
            e.kind = a[0] == 't' ? EFF_TITLE : EFF_DESC;
            const char* s = str_or_null(t, 3);
            e.text = s ? arena_strdup(&p->c->a, s) : NULL;
        } else if (!strcmp(a, "cap")) {
            e.kind = EFF_CAP;
            if (!parse_caps(t, 3, &e.cap)) {
                perr(p->file, p->line, "bad capability list");
                return;
            }
        } else if (!strcmp(a, "value") || !strcmp(a, "constraint")) {
            if (!need(p, t, 4, -1))
                return;
            e.kind = a[0] == 'v' ? EFF_VALUE : EFF_CONSTRAINT;
            e.args = sub_toks(t, 3);
        } else {
            perr(p->file, p->line, "unknown on_set action '%s'", a);
            return;
        }
        o->eff[o->neff++] = e;
    } else if (!strcmp(k, "null_from")) {
        if (!need(p, t, 2, 2))
            return;
        if (!parse_int(t->s[1], &v) || v < 1) {
            perr(p->file, p->line, "bad call number '%s'", t->s[1]);
            return;
        }
        o->null_from = v;
    } else if (!strcmp(k, "invalid_from")) {
        if (!need(p, t, 2, 3))
            return;
        if (!parse_int(t->s[1], &v) || v < 1) {
            perr(p->file, p->line, "bad call number '%s'", t->s[1]);
            return;
        }
        // Assigned only together with the call number, so a line with a bad type changes neither.
        int ty = 99;
        if (t->n == 3 && !lookup(k_type, "SANE_TYPE_", t->s[2], &ty)) {
            perr(p->file, p->line, "unknown type '%s'", t->s[2]);
            return;
        }
        o->invalid_from = v;
        o->invalid_type = ty;
    } else if (!strcmp(k, "moving")) {
        if (!need(p, t, 1, 1))
            return;
        o->moving = 1;
    } else {
        perr(p->file, p->line, "unknown keyword '%s'", k);
    }
}

// Handles one line. Keywords for the device and the scan are tried first; what is left is taken as
// an attribute of the current option. The tokens come from the config's arena, which is why
// attributes may keep them for finalize.
static void parse_line(Parser* p, const char* line)
{
    Config* c = p->c;
    Toks t;
    int n = tokenize(&c->a, line, &t);
    if (n < 0) {
        perr(p->file, p->line, "unbalanced quotes or too many tokens");
        return;
    }
    if (n == 0)
        return;
    t.line = p->line;
    const char* k = t.s[0];
    int v;
    if (!strcmp(k, "device")) {
        if (!need(p, &t, 5, 5))
            return;
        if (c->ndevs >= MAX_DEVICES) {
            perr(p->file, p->line, "too many devices");
            return;
        }
        SANE_Device* d = &c->devs[c->ndevs++];
        d->name = arena_strdup(&c->a, t.s[1]);
        d->vendor = arena_strdup(&c->a, t.s[2]);
        d->model = arena_strdup(&c->a, t.s[3]);
        d->type = arena_strdup(&c->a, t.s[4]);
    } else if (!strcmp(k, "open_status")) {
        if (!need(p, &t, 2, 3) || !status_arg(p, t.s[1], &v))
            return;
        if (c->nopen_status >= MAX_OPEN_STATUS) {
            perr(p->file, p->line, "too many open_status lines");
            return;
        }
        c->open_status[c->nopen_status].status = v;
        c->open_status[c->nopen_status].dev = t.n == 3 ? arena_strdup(&c->a, t.s[2]) : NULL;
        c->nopen_status++;
    } else if (!strcmp(k, "option0")) {
        if (!need(p, &t, 1, 1))
            return;
        // Lets the attribute lines that follow change the count option itself, which is always
        // present.
        p->cur = &c->opts[0];
    } else if (!strcmp(k, "option")) {
        if (!need(p, &t, 2, -1))
            return;
        if (c->nopts >= MAX_OPTIONS) {
            perr(p->file, p->line, "too many options");
            // The attributes of the refused option would otherwise be applied to the option before
            // it; with no current option they are reported instead.
            p->cur = NULL;
            return;
        }
        const char* name = str_or_null(&t, 1);
        Opt* o = &c->opts[c->nopts++];
        init_opt(o, name ? arena_strdup(&c->a, name) : NULL);
        p->cur = o;
        // Attributes may follow on the same line: option NAME key value ; key value
        if (t.n > 2) {
            Toks rest = sub_toks(&t, 2);
            int start = 0;
            // Runs one step past the last token so that the final part is handed over as well. For
            // type GROUP ; title Standard the parts are tokens 0 to 1 and 3 to 4. Empty parts are
            // skipped, and a quoted ";" is ordinary text.
            for (int i = 0; i <= rest.n; ++i) {
                if (i == rest.n || (!rest.quoted[i] && !strcmp(rest.s[i], ";"))) {
                    if (i > start) {
                        Toks part = rest;
                        part.s += start;
                        part.quoted += start;
                        part.n = i - start;
                        parse_option_attr(p, &part);
                    }
                    start = i + 1;
                }
            }
        }
    } else if (!strcmp(k, "start_status")) {
        if (!need(p, &t, 2, 3) || !status_arg(p, t.s[1], &v))
            return;
        int call = 0;
        if (t.n == 3 && (!parse_int(t.s[2], &call) || call < 1)) {
            perr(p->file, p->line, "bad call number '%s'", t.s[2]);
            return;
        }
        if (c->nstart_status >= MAX_START_STATUS) {
            perr(p->file, p->line, "too many start_status lines");
            return;
        }
        c->start_status[c->nstart_status].status = v;
        c->start_status[c->nstart_status].call = call;
        c->nstart_status++;
    } else if (!strcmp(k, "params_status")) {
        if (!need(p, &t, 2, 2) || !status_arg(p, t.s[1], &v))
            return;
        c->params_status = v;
    } else if (!strcmp(k, "read_stall")) {
        if (!need(p, &t, 4, 4) || !parse_int(t.s[1], &c->stall_frame) || !parse_int(t.s[2], &v) || v < 1
            || (strcmp(t.s[3], "empty") && strcmp(t.s[3], "block"))) {
            perr(p->file, p->line, "read_stall FRAME K empty|block");
            return;
        }
        // At least 1, because 0 in this field means that no stall was asked for.
        c->stall_read = v;
        c->stall_block = !strcmp(t.s[3], "block");
    } else if (!strcmp(k, "read_hold")) {
        long bytes = 0;
        c->hold_page = 0;
        if (!need(p, &t, 3, 4) || !parse_int(t.s[1], &c->hold_frame) || c->hold_frame < 0
            || !parse_long(t.s[2], &bytes) || bytes < 0
            || (t.n == 4 && (!parse_int(t.s[3], &c->hold_page) || c->hold_page < 1))) {
            perr(p->file, p->line, "read_hold FRAME BYTES [PAGE]");
            return;
        }
        c->hold_bytes = bytes;
        // Set last, after all fields were accepted. A flag of its own is needed because 0 bytes is
        // a valid place to hold: before the first byte of the frame.
        c->hold_set = 1;
    } else if (!strcmp(k, "cancel_delay")) {
        if (!need(p, &t, 2, 2) || !parse_int(t.s[1], &v) || v < 0) {
            perr(p->file, p->line, "bad number");
            return;
        }
        c->cancel_delay_ms = v;
    } else if (!strcmp(k, "pages") || !strcmp(k, "chunk") || !strcmp(k, "read_delay")
        || !strcmp(k, "open_delay")) {
        if (!need(p, &t, 2, 2))
            return;
        if (!parse_int(t.s[1], &v) || v < 0) {
            perr(p->file, p->line, "bad number '%s'", t.s[1]);
            return;
        }
        // The four keywords begin with different letters, p, c, o and r, so one character selects
        // the field.
        if (k[0] == 'p')
            c->pages = v;
        else if (k[0] == 'c')
            c->chunk = v;
        else if (k[0] == 'o')
            c->open_delay_ms = v;
        else
            c->read_delay_ms = v;
    } else if (!strcmp(k, "fill")) {
        int page, byte;
        if (!need(p, &t, 3, 3))
            return;
        if (!parse_int(t.s[1], &page) || page < 1 || page > MAX_FILL_PAGES || !parse_int(t.s[2], &byte)
            || byte < 0 || byte > 255) {
            perr(p->file, p->line, "fill takes a page 1..%d and a byte 0..255", MAX_FILL_PAGES);
            return;
        }
        c->fill[page] = (short)(byte + 1);
    } else if (!strcmp(k, "page_image")) {
        int page;
        if (!need(p, &t, 3, 3))
            return;
        if (!parse_int(t.s[1], &page) || page < 1 || page > MAX_FILL_PAGES) {
            perr(p->file, p->line, "page_image takes a page 1..%d and a file", MAX_FILL_PAGES);
            return;
        }
        // A relative name is relative to the description file's folder.
        const char* slash = strrchr(p->file, '/');
        if (t.s[2][0] == '/' || !slash) {
            c->image_path[page] = arena_strdup(&c->a, t.s[2]);
        } else {
            // The length is the folder, a slash, the name and a terminator. With /t/a.conf and
            // p.pgm that is 2 + 1 + 5 + 1 = 9 bytes for /t/p.pgm.
            char* path = arena_alloc(&c->a, (size_t)(slash - p->file) + strlen(t.s[2]) + 2);
            sprintf(path, "%.*s/%s", (int)(slash - p->file), p->file, t.s[2]);
            c->image_path[page] = path;
        }
    } else if (!strcmp(k, "io_mode")) {
        if (!need(p, &t, 2, 2))
            return;
        if (!strcasecmp(t.s[1], "ok"))
            c->io_mode_ok = 1;
        else if (!strcasecmp(t.s[1], "unsupported"))
            c->io_mode_ok = 0;
        else
            perr(p->file, p->line, "io_mode takes ok or unsupported");
    } else if (!strcmp(k, "frame")) {
        if (!need(p, &t, 7, 8))
            return;
        if (c->nframes >= MAX_FRAMES) {
            perr(p->file, p->line, "too many frames");
            return;
        }
        Frame f;
        memset(&f, 0, sizeof f);
        int fmt;
        // Means "not given", which a stated total of 0 has to be told apart from.
        long total = -1;
        if (!lookup(k_frame, "SANE_FRAME_", t.s[1], &fmt) || !parse_int(t.s[2], &f.depth)
            || !parse_int(t.s[3], &f.ppl) || !parse_int(t.s[4], &f.lines) || !parse_int(t.s[5], &f.bpl)
            || !parse_bool(t.s[6], &f.last) || (t.n == 8 && (!parse_long(t.s[7], &total) || total < 0))) {
            perr(p->file, p->line, "bad frame line");
            return;
        }
        f.format = fmt;
        // Without a stated total the parameters decide: 16 bytes per line and 4 lines give 64.
        // With -1 lines, 8 lines are delivered, so 16 bytes per line give 128. A negative product
        // becomes 0, and the first read of the frame then normally reports EOF.
        if (total < 0) {
            // lines == -1 (unknown length) needs an explicit total; pick something small
            total = f.lines >= 0 ? (long)f.bpl * f.lines : (long)(f.bpl > 0 ? f.bpl : 1) * 8;
            if (total < 0)
                total = 0;
        }
        f.total = total;
        c->frames[c->nframes++] = f;
    } else if (!strcmp(k, "read_status")) {
        if (!need(p, &t, 4, 5))
            return;
        Inject in = { 0, 0, 0, 0 };
        if (!parse_int(t.s[1], &in.frame) || in.frame < 0 || !parse_int(t.s[2], &in.read) || in.read < 1
            || (t.n == 5 && (!parse_int(t.s[4], &in.page) || in.page < 0))) {
            perr(p->file, p->line, "bad read_status line");
            return;
        }
        if (!status_arg(p, t.s[3], &in.status))
            return;
        if (c->ninject >= MAX_INJECT) {
            perr(p->file, p->line, "too many read_status lines");
            return;
        }
        c->inject[c->ninject++] = in;
    } else if (p->cur) {
        // A device or scan keyword in between does not end the option, so attributes after a frame
        // line still go to the option opened last.
        parse_option_attr(p, &t);
    } else {
        perr(p->file, p->line, "unknown keyword '%s' (option attributes need an 'option' line first)", k);
    }
}

// Parses a value for an option of the given type into out (cap bytes,
// zero-filled by the caller). Word lists are comma and/or space separated.
static int parse_value(const Toks* t, SANE_Value_Type type, size_t size, unsigned char* out, size_t cap)
{
    // A string needs exactly one token, so text with blanks must be quoted. Text that is too long
    // is cut to leave room for the terminator: with size 4, abcdef is stored as abc.
    if (type == SANE_TYPE_STRING) {
        if (t->n != 1 || size == 0)
            return t->n == 1;
        size_t n = strlen(t->s[0]);
        if (n > size - 1)
            n = size - 1;
        memcpy(out, t->s[0], n);
        out[n] = '\0';
        return 1;
    }
    if (type == SANE_TYPE_BUTTON || type == SANE_TYPE_GROUP)
        return 1;
    // A size smaller than a word, 0 included, still stores one word, for which value_cap provides
    // the room.
    size_t nwords = size / sizeof(SANE_Word);
    if (nwords == 0 && cap >= sizeof(SANE_Word))
        nwords = 1;
    size_t idx = 0;
    for (int i = 0; i < t->n; ++i) {
        char tmp[128];
        const char* s = t->s[i];
        while (*s) {
            size_t len = strcspn(s, ",");
            if (len >= sizeof tmp)
                return 0;
            memcpy(tmp, s, len);
            tmp[len] = '\0';
            s += len;
            if (*s == ',')
                ++s;
            // Empty items are skipped, so 1,,2 gives two words and a trailing comma does no harm.
            if (len == 0)
                continue;
            SANE_Word w;
            int iv;
            if (type == SANE_TYPE_FIXED) {
                if (!parse_fixed(tmp, &w))
                    return 0;
            } else if (type == SANE_TYPE_BOOL) {
                if (!parse_bool(tmp, &iv))
                    return 0;
                w = iv;
            } else {
                if (!parse_int(tmp, &iv))
                    return 0;
                w = iv;
            }
            // Words beyond the size are still checked for syntax but not stored. Too few words
            // leave the rest of the buffer at zero.
            if (idx < nwords)
                memcpy(out + idx * sizeof w, &w, sizeof w);
            ++idx;
        }
    }
    return 1;
}

// Reads one number of a constraint in the units of the option: fixed-point for FIXED, a plain
// integer for the other types.
static int parse_word(SANE_Value_Type type, const char* s, SANE_Word* out)
{
    int v;
    if (type == SANE_TYPE_FIXED)
        return parse_fixed(s, out);
    if (!parse_int(s, &v))
        return 0;
    *out = v;
    return 1;
}

// Type and pointer have to change together, because the type tells the frontend which union member
// to read.
static void set_constraint(SANE_Option_Descriptor* d, SANE_Constraint_Type type, const void* ptr)
{
    d->constraint_type = type;
    switch (type) {
    case SANE_CONSTRAINT_STRING_LIST:
        d->constraint.string_list = ptr;
        break;
    case SANE_CONSTRAINT_WORD_LIST:
        d->constraint.word_list = ptr;
        break;
    // Also takes SANE_CONSTRAINT_NONE and raw type numbers, for which the pointer is NULL.
    default:
        d->constraint.range = ptr;
    }
}

// Turns the tokens of a constraint into a type and an arena-owned pointer, and returns 0 if they
// are malformed. finalize uses it both for an option's own constraint and for those that on_set
// installs later, so it writes to no descriptor itself.
static int build_constraint(Arena* a, SANE_Value_Type type, const Toks* t, SANE_Constraint_Type* ctype,
    const void** cptr)
{
    const char* kind = t->s[0];
    if (!strcmp(kind, "none")) {
        *ctype = SANE_CONSTRAINT_NONE;
        *cptr = NULL;
        return t->n == 1;
    }
    // These give a proper constraint type with a NULL pointer. The prefix null_ is five characters
    // long, so the letter at index 5 is r, w or s.
    if (!strcmp(kind, "null_range") || !strcmp(kind, "null_words") || !strcmp(kind, "null_strings")) {
        *ctype = kind[5] == 'r' ? SANE_CONSTRAINT_RANGE
            : kind[5] == 'w'    ? SANE_CONSTRAINT_WORD_LIST
                                : SANE_CONSTRAINT_STRING_LIST;
        *cptr = NULL;
        return t->n == 1;
    }
    // Reports any number as the constraint type, including ones SANE does not define.
    if (!strcmp(kind, "raw")) {
        int v;
        if (t->n != 2 || !parse_int(t->s[1], &v))
            return 0;
        *ctype = v;
        *cptr = NULL;
        return 1;
    }
    if (!strcmp(kind, "range")) {
        SANE_Range* r = arena_alloc(a, sizeof *r);
        if (t->n != 4 || !parse_word(type, t->s[1], &r->min) || !parse_word(type, t->s[2], &r->max)
            || !parse_word(type, t->s[3], &r->quant))
            return 0;
        *ctype = SANE_CONSTRAINT_RANGE;
        *cptr = r;
        return 1;
    }
    if (!strcmp(kind, "words")) {
        // SANE word lists carry their length in element 0, so that slot stays free and at most 255
        // words fit. 75,150,300 ends up as 3, 75, 150, 300.
        SANE_Word tmp[256];
        int n = 0;
        for (int i = 1; i < t->n; ++i) {
            const char* s = t->s[i];
            while (*s) {
                char item[64];
                size_t len = strcspn(s, ",");
                if (len >= sizeof item || n >= 255)
                    return 0;
                memcpy(item, s, len);
                item[len] = '\0';
                s += len;
                if (*s == ',')
                    ++s;
                // n only grows for items that are not empty, so stray commas leave no gaps in the
                // list.
                if (len && !parse_word(type, item, &tmp[1 + n++]))
                    return 0;
            }
        }
        SANE_Word* list = arena_alloc(a, sizeof(SANE_Word) * (size_t)(n + 1));
        list[0] = n;
        memcpy(list + 1, tmp + 1, sizeof(SANE_Word) * (size_t)n);
        *ctype = SANE_CONSTRAINT_WORD_LIST;
        *cptr = list;
        return 1;
    }
    if (!strcmp(kind, "strings")) {
        int n = t->n - 1;
        SANE_String_Const* list = arena_alloc(a, sizeof(SANE_String_Const) * (size_t)(n + 1));
        for (int i = 0; i < n; ++i)
            list[i] = arena_strdup(a, t->s[i + 1]);
        // SANE finds the end of a string list by this NULL; there is no count.
        list[n] = NULL;
        *ctype = SANE_CONSTRAINT_STRING_LIST;
        *cptr = list;
        return 1;
    }
    return 0;
}

// The buffer size that goes with the descriptor's size: at least one word, plus one byte. Size 2
// gives 5 and size 32 gives 33.
static size_t value_cap(const Opt* o)
{
    size_t s = o->d.size > 0 ? (size_t)o->d.size : 0;
    return (s < sizeof(SANE_Word) ? sizeof(SANE_Word) : s) + 1;
}

// Reads the tokens with the type and size of the target, which for on_set is a different option
// from the one being set. Bytes the tokens do not cover are zero. On bad input it reports the line
// and returns NULL.
static unsigned char* parse_value_for(Parser* p, Opt* target, const Toks* t, const char* what)
{
    size_t cap = value_cap(target);
    unsigned char* buf = arena_alloc(&p->c->a, cap);
    if (!parse_value(t, target->d.type, (size_t)target->d.size, buf, cap)) {
        perr(p->file, t->line, "bad %s for option '%s'", what, target->d.name ? target->d.name : "(null)");
        return NULL;
    }
    return buf;
}

// Applies defaults that depend on the final type and resolves deferred values.
static void finalize(Parser* p)
{
    // The first loop settles type, size and value of each option. Effects are resolved in a second
    // loop, because an option may act on one that is defined after it.
    Config* c = p->c;
    for (int i = 0; i < c->nopts; ++i) {
        Opt* o = &c->opts[i];
        if (!o->has_size) {
            switch (o->d.type) {
            case SANE_TYPE_STRING:
                o->d.size = 32;
                break;
            case SANE_TYPE_BUTTON:
            case SANE_TYPE_GROUP:
                o->d.size = 0;
                break;
            default:
                o->d.size = sizeof(SANE_Word);
            }
        }
        if (!o->has_cap) {
            o->d.cap = o->d.type == SANE_TYPE_GROUP ? 0
                : o->d.type == SANE_TYPE_BUTTON     ? SANE_CAP_SOFT_SELECT
                                                    : SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        }
        // Must come after the default size, from which the buffer length is computed. It stays all
        // zero when no value is given.
        o->value = arena_alloc(&c->a, value_cap(o));
        if (o->cons_toks.n > 0) {
            SANE_Constraint_Type ct;
            const void* cp;
            if (build_constraint(&c->a, o->d.type, &o->cons_toks, &ct, &cp))
                set_constraint(&o->d, ct, cp);
            else
                perr(p->file, o->cons_toks.line, "bad constraint");
        }
        if (o->has_value) {
            // For option 0 the value replaces the reported option count. c->nopts stays as it is,
            // so the range checks keep using the real number.
            if (i == 0) {
                if (o->value_toks.n != 1 || !parse_int(o->value_toks.s[0], &c->count_override))
                    perr(p->file, o->value_toks.line, "bad option count override");
                else
                    c->has_count_override = 1;
            } else {
                unsigned char* v = parse_value_for(p, o, &o->value_toks, "value");
                if (v)
                    memcpy(o->value, v, value_cap(o));
            }
        }
        if (o->has_auto_value)
            o->auto_value = parse_value_for(p, o, &o->auto_toks, "auto_value");
        if (o->has_store)
            o->store_value = parse_value_for(p, o, &o->store_toks, "set_store");
        // Put into the descriptor only now, after the option's own values were parsed and its
        // buffers allocated with the real size.
        if (o->has_claim)
            o->d.size = o->claim_size;
    }
    for (int i = 0; i < c->nopts; ++i) {
        Opt* o = &c->opts[i];
        int kept = 0;
        for (int j = 0; j < o->neff; ++j) {
            Effect* e = &o->eff[j];
            if (e->target >= c->nopts) {
                perr(p->file, e->args.line, "on_set target %d does not exist", e->target);
                continue;
            }
            Opt* tg = &c->opts[e->target];
            if (e->kind == EFF_VALUE) {
                e->value = parse_value_for(p, tg, &e->args, "on_set value");
                if (!e->value)
                    continue;
            } else if (e->kind == EFF_CONSTRAINT) {
                if (!build_constraint(&c->a, tg->d.type, &e->args, &e->ctype, &e->cptr)) {
                    perr(p->file, e->args.line, "bad on_set constraint");
                    continue;
                }
            }
            // Closes the gaps left by rejected effects. kept is never larger than j, so no entry
            // that is still to be read is overwritten.
            o->eff[kept++] = *e;
        }
        o->neff = kept;
    }
    // current_frame and sane_read index into the frames without checking for an empty list, so
    // there has to be at least one. This one is 16 gray pixels by 4 lines, 64 bytes.
    if (c->nframes == 0) {
        Frame f = { SANE_FRAME_GRAY, 8, 16, 4, 16, 1, 64, NULL };
        c->frames[c->nframes++] = f;
    }
}

// Used when VELORFAULT_CONFIG is unset: one well-behaved device.
static const char k_default_description[] = "device default Velor \"Fault Injector\" \"virtual device\"\n"
                                            "option group type GROUP ; title Standard\n"
                                            "option mode type STRING ; size 16 ; constraint strings Gray Color ; "
                                            "value Gray ; title \"Scan mode\" ; desc \"Colour mode\"\n"
                                            "option resolution type INT ; unit DPI ; constraint words 75,150,300 ; "
                                            "value 150 ; title \"Scan resolution\" ; desc \"Resolution\"\n"
                                            "option preview type BOOL ; value false ; title Preview ; "
                                            "desc \"Fast low-resolution scan\"\n"
                                            "frame GRAY 8 16 4 16 1\n";

// Feeds a string in memory to parse_line, one line at a time and counted for the messages. A last
// line without a newline is parsed too.
static void parse_text(Parser* p, const char* text)
{
    const char* s = text;
    while (*s) {
        size_t len = strcspn(s, "\n");
        char* line = malloc(len + 1);
        if (!line)
            abort();
        memcpy(line, s, len);
        line[len] = '\0';
        p->line++;
        parse_line(p, line);
        free(line);
        s += len;
        if (*s == '\n')
            ++s;
    }
}

// Does not return NULL: running out of memory aborts, and a file that cannot be opened gives a
// config without devices. The caller owns the result and frees it with free_config.
static Config* load_config(void)
{
    Config* c = calloc(1, sizeof *c);
    if (!c)
        abort();
    init_config(c);
    Parser p = { c, NULL, 0, NULL };
    const char* path = getenv("VELORFAULT_CONFIG");
    // An empty variable counts as unset, so both choose the built-in description.
    if (!path || !*path) {
        p.file = "(built-in)";
        parse_text(&p, k_default_description);
    } else {
        p.file = path;
        FILE* f = fopen(path, "re");
        if (!f) {
            fprintf(stderr, "velorfault: cannot read %s: %s (no devices)\n", path, strerror(errno));
        } else {
            char* line = NULL;
            size_t cap = 0;
            // getline reuses its buffer for each line, which works because tokenize copies the
            // text into the arena.
            while (getline(&line, &cap, f) >= 0) {
                p.line++;
                // Counted before the length check, so later messages still name the right line.
                if (strlen(line) > 4096) {
                    perr(p.file, p.line, "line too long");
                    continue;
                }
                parse_line(&p, line);
            }
            free(line);
            fclose(f);
        }
    }
    finalize(&p);
    return c;
}

static void free_config(Config* c)
{
    if (!c)
        return;
    // The arena's head is a member of the config, so the blocks must go first.
    arena_free(&c->a);
    free(c);
}

// Called with g_lock held. The old list and its strings are freed, so pointers from an earlier
// sane_get_devices end here. Open handles are unaffected, because they own separate configs.
static void reload_device_list(void)
{
    free(g_devlist);
    free_config(g_devcfg);
    g_devcfg = load_config();
    // The extra zeroed slot is the NULL that ends a SANE device list.
    g_devlist = calloc((size_t)g_devcfg->ndevs + 1, sizeof *g_devlist);
    if (!g_devlist)
        abort();
    for (int i = 0; i < g_devcfg->ndevs; ++i)
        g_devlist[i] = &g_devcfg->devs[i];
}

// Next header number of a PNM file, skipping blanks and comments.
static int pnm_number(const unsigned char** s, const unsigned char* end, long* out)
{
    while (*s < end && (strchr(" \t\r\n", **s) || **s == '#')) {
        if (**s == '#')
            while (*s < end && **s != '\n')
                ++*s;
        else
            ++*s;
    }
    long v = 0;
    int digits = 0;
    // Stops once the value reaches a million, and the return line then refuses it, so the digits
    // cannot overflow v. Zero is refused as well, since no picture has a zero width or height. On
    // return *s is at the character after the number.
    for (; *s < end && **s >= '0' && **s <= '9' && v < 1000000; ++*s, ++digits)
        v = v * 10 + (**s - '0');
    *out = v;
    return digits > 0 && v > 0 && v < 1000000;
}

// Reads a P4 (1-bit), P5 (8-bit grey) or P6 (8-bit colour) file into FRAME,
// its bytes into the arena. On failure says why on stderr and returns 0.
static int load_pnm(Arena* a, const char* path, Frame* frame)
{
    FILE* f = fopen(path, "rb");
    long size = -1;
    if (f && fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (!f || size < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fprintf(stderr, "velorfault: cannot read %s: %s\n", path, strerror(errno));
        if (f)
            fclose(f);
        return 0;
    }
    // The whole file stays in the arena, because the frame points into this buffer and sane_read
    // copies from it until the handle is closed.
    unsigned char* buf = arena_alloc(a, (size_t)size);
    size_t got = fread(buf, 1, (size_t)size, f);
    fclose(f);
    const unsigned char *s = buf + 2, *end = buf + got;
    long w = 0, hgt = 0, maxval = 1;
    int kind = got >= 2 && buf[0] == 'P' ? buf[1] - '0' : 0;
    // The checks run in the order of the header fields, each moving s forward. A P4 file has no
    // maxval. The final s < end makes sure there is a byte to skip before the pixel data.
    int ok = (kind == 4 || kind == 5 || kind == 6) && pnm_number(&s, end, &w) && pnm_number(&s, end, &hgt)
        && (kind == 4 || (pnm_number(&s, end, &maxval) && maxval == 255)) && s < end;
    // P4 packs eight pixels to a byte and pads each row, so a width of 10 takes 2 bytes per line,
    // against 10 for P5 and 30 for P6.
    long bpl = kind == 4 ? (w + 7) / 8 : kind == 5 ? w : 3 * w;
    ++s; // the single blank after the header
    // A short file is refused here, so sane_read can copy up to the frame's total without checking
    // the buffer. Extra bytes after the picture are ignored.
    if (!ok || end - s < bpl * hgt) {
        fprintf(stderr, "velorfault: %s is no whole P4, P5 or P6 (maxval 255) file\n", path);
        return 0;
    }
    Frame fr = { kind == 6 ? SANE_FRAME_RGB : SANE_FRAME_GRAY, kind == 4 ? 1 : 8, (int)w, (int)hgt, (int)bpl, 1,
        bpl * hgt, s };
    *frame = fr;
    return 1;
}

// The frames of page PAGE (1-based): its picture's one frame, or the frame
// lines. NULL when the picture cannot be read.
static const Frame* page_frames(Config* c, int page, int* n)
{
    if (page >= 1 && page <= MAX_FILL_PAGES && c->image_path[page]) {
        Frame* f = &c->image[page];
        // A picture is read once and then reused through data. A failed read is not remembered, so
        // the next call tries the file again. This writes to the config, so g_lock must be held.
        if (!f->data && !load_pnm(&c->a, c->image_path[page], f))
            return NULL;
        *n = 1;
        return f;
    }
    *n = c->nframes;
    return c->frames;
}

// Compares addresses only and does not look into h, so it also answers for a handle that has been
// closed. g_lock must be held, and the answer holds only until it is released.
static int valid_handle(SANE_Handle h)
{
    for (Handle* it = g_handles; it; it = it->next)
        if (it == h)
            return 1;
    return 0;
}

// buf is used only for numbers that are not SANE actions, so it has to live as long as the
// returned pointer is used.
static const char* action_name(SANE_Action a, char* buf, size_t n)
{
    switch (a) {
    case SANE_ACTION_GET_VALUE:
        return "GET_VALUE";
    case SANE_ACTION_SET_VALUE:
        return "SET_VALUE";
    case SANE_ACTION_SET_AUTO:
        return "SET_AUTO";
    default:
        snprintf(buf, n, "%d", (int)a);
        return buf;
    }
}

// 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the time left back into ts, so a sleep
// broken by a signal goes on with the rest instead of starting over.
static void sleep_ms(int ms)
{
    struct timespec ts = { ms / 1000, (long)(ms % 1000) * 1000000L };
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Called with g_lock held; returns with it held once h is cancelled (1) or closed (0).
static int wait_for_cancel(Handle* h)
{
    // The lock is dropped while sleeping, otherwise sane_cancel and sane_close could not get in to
    // end the wait. Since h may be freed meanwhile, each round checks the list before it looks at
    // cancelled.
    while (valid_handle(h) && !h->cancelled) {
        pthread_mutex_unlock(&g_lock);
        sleep_ms(10);
        pthread_mutex_lock(&g_lock);
    }
    return valid_handle(h);
}

// ---------------------------------------------------------------------------
// SANE entry points

VF_EXPORT SANE_Status sane_velorfault_init(SANE_Int* version_code, SANE_Auth_Callback authorize)
{
    (void)authorize;
    vf_log("init");
    if (version_code)
        *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, 0);
    pthread_mutex_lock(&g_lock);
    reload_device_list();
    pthread_mutex_unlock(&g_lock);
    return SANE_STATUS_GOOD;
}

VF_EXPORT void sane_velorfault_close(SANE_Handle h);

VF_EXPORT void sane_velorfault_exit(void)
{
    vf_log("exit");
    pthread_mutex_lock(&g_lock);
    // Handles left open are freed here directly. Calling sane_velorfault_close would lock g_lock a
    // second time in the same thread.
    while (g_handles) {
        Handle* h = g_handles;
        g_handles = h->next;
        free_config(h->cfg);
        free(h);
    }
    free(g_devlist);
    g_devlist = NULL;
    free_config(g_devcfg);
    g_devcfg = NULL;
    pthread_mutex_unlock(&g_lock);
}

VF_EXPORT SANE_Status sane_velorfault_get_devices(const SANE_Device*** list, SANE_Bool local_only)
{
    (void)local_only;
    vf_log("get_devices");
    if (!list)
        return SANE_STATUS_INVAL;
    pthread_mutex_lock(&g_lock);
    // The description is read again on each call, so devices can appear or vanish between two
    // calls.
    reload_device_list();
    *list = g_devlist;
    pthread_mutex_unlock(&g_lock);
    return SANE_STATUS_GOOD;
}

VF_EXPORT SANE_Status sane_velorfault_open(SANE_String_Const name, SANE_Handle* handle)
{
    vf_log("open %s", name ? (*name ? name : "\"\"") : "(null)");
    if (!handle)
        return SANE_STATUS_INVAL;
    *handle = NULL;
    // Read again for each open, so the handle follows the description as it is now, even if the
    // device list was fetched from an older one.
    Config* c = load_config();
    int dev = -1;
    if (!name || !*name) {
        dev = c->ndevs > 0 ? 0 : -1;
    } else {
        // There is no break, so if two devices share a name the last one is opened.
        for (int i = 0; i < c->ndevs; ++i)
            if (!strcmp(c->devs[i].name, name))
                dev = i;
    }
    if (dev < 0) {
        free_config(c);
        return SANE_STATUS_INVAL;
    }
    // A slow device (a network scanner waking up) takes this long to answer.
    if (c->open_delay_ms > 0)
        sleep_ms(c->open_delay_ms);
    // Lines without a device apply to all. The first matching status other than GOOD decides; a
    // GOOD line does not shield the device from later lines.
    for (int i = 0; i < c->nopen_status; ++i) {
        if (!c->open_status[i].dev || !strcmp(c->open_status[i].dev, c->devs[dev].name)) {
            SANE_Status st = c->open_status[i].status;
            if (st != SANE_STATUS_GOOD) {
                free_config(c);
                return st;
            }
        }
    }
    Handle* h = calloc(1, sizeof *h);
    if (!h)
        abort();
    h->cfg = c;
    h->dev = dev;
    h->state = ST_IDLE;
    // Marks that no start has succeeded yet; current_frame then uses frame 0.
    h->frame = -1;
    pthread_mutex_lock(&g_lock);
    h->next = g_handles;
    g_handles = h;
    pthread_mutex_unlock(&g_lock);
    *handle = h;
    return SANE_STATUS_GOOD;
}

VF_EXPORT void sane_velorfault_close(SANE_Handle handle)
{
    vf_log("close");
    pthread_mutex_lock(&g_lock);
    // Walks the links instead of the nodes, so removing the first handle needs no special case. A
    // handle that is not in the list is ignored. Freeing the config ends the life of all
    // descriptors and strings the frontend got through this handle.
    for (Handle** it = &g_handles; *it; it = &(*it)->next) {
        if (*it == handle) {
            Handle* h = *it;
            *it = h->next;
            free_config(h->cfg);
            free(h);
            break;
        }
    }
    pthread_mutex_unlock(&g_lock);
}

VF_EXPORT const SANE_Option_Descriptor* sane_velorfault_get_option_descriptor(SANE_Handle handle, SANE_Int n)
{
    vf_log("get_option_descriptor %d", (int)n);
    const SANE_Option_Descriptor* res = NULL;
    pthread_mutex_lock(&g_lock);
    if (valid_handle(handle)) {
        Handle* h = handle;
        Config* c = h->cfg;
        if (n >= 0 && n < c->nopts) {
            Opt* o = &c->opts[n];
            // Counts calls for this one option. With null_from 3 the first two calls succeed and
            // the third and all later ones return NULL; null_from is tested before invalid_from.
            o->calls++;
            if (o->null_from && o->calls >= o->null_from) {
                res = NULL;
            } else {
                // Normally the frontend gets the live descriptor, so changes made by on_set show
                // through a pointer it already holds.
                const SANE_Option_Descriptor* src = &o->d;
                if (o->invalid_from && o->calls >= o->invalid_from) {
                    // Copied afresh on each call, so apart from the type it shows the option's
                    // current state.
                    o->bad = o->d;
                    o->bad.type = o->invalid_type;
                    src = &o->bad;
                }
                // Each call returns a new address, and later on_set changes do not reach the
                // copies handed out before.
                if (o->moving) {
                    // Old copies stay allocated until close: the frontend may still hold them.
                    SANE_Option_Descriptor* copy = arena_alloc(&c->a, sizeof *copy);
                    *copy = *src;
                    src = copy;
                }
                res = src;
            }
        }
    }
    pthread_mutex_unlock(&g_lock);
    return res;
}

// Runs the effects in the order of their lines, so a later one wins over an earlier one on the
// same field. An effect does not set off the target's own effects.
static void apply_effects(Config* c, Opt* o)
{
    for (int i = 0; i < o->neff; ++i) {
        Effect* e = &o->eff[i];
        Opt* t = &c->opts[e->target];
        switch (e->kind) {
        case EFF_INACTIVE:
            t->d.cap |= SANE_CAP_INACTIVE;
            break;
        case EFF_ACTIVE:
            t->d.cap &= ~SANE_CAP_INACTIVE;
            break;
        case EFF_VALUE:
            memcpy(t->value, e->value, value_cap(t));
            break;
        case EFF_TITLE:
            t->d.title = e->text;
            break;
        case EFF_DESC:
            t->d.desc = e->text;
            break;
        case EFF_CONSTRAINT:
            set_constraint(&t->d, e->ctype, e->cptr);
            break;
        case EFF_CAP:
            // Replaces the whole capability word, the inactive bit included, unlike the two cases
            // that change only that bit.
            t->d.cap = e->cap;
            break;
        }
    }
}

// Copies the stored value out; strings stop at their terminator so a caller
// buffer of exactly the string length plus one is not overrun.
static void copy_out(const Opt* o, void* dst)
{
    size_t size = o->d.size > 0 ? (size_t)o->d.size : 0;
    if (o->d.type == SANE_TYPE_STRING) {
        size_t n = strnlen((const char*)o->value, size);
        if (size == 0)
            return;
        // Without a terminator inside size, the last character gives way to one. With size 4, a
        // stored abc copies three characters and the terminator.
        if (n >= size)
            n = size - 1;
        memcpy(dst, o->value, n);
        ((char*)dst)[n] = '\0';
    } else {
        memcpy(dst, o->value, size);
    }
}

VF_EXPORT SANE_Status sane_velorfault_control_option(SANE_Handle handle, SANE_Int n, SANE_Action action,
    void* value, SANE_Int* info)
{
    char abuf[16];
    vf_log("control_option %d %s", (int)n, action_name(action, abuf, sizeof abuf));
    // Cleared before any check, so the failing paths report no info bits.
    if (info)
        *info = 0;
    SANE_Status st = SANE_STATUS_GOOD;
    pthread_mutex_lock(&g_lock);
    if (!valid_handle(handle)) {
        st = SANE_STATUS_INVAL;
        goto out;
    }
    Handle* h = handle;
    Config* c = h->cfg;
    if (n < 0 || n >= c->nopts) {
        st = SANE_STATUS_INVAL;
        goto out;
    }
    // Values can be read during a scan but not set. Once a frame has ended the state is
    // ST_FRAME_DONE and setting is allowed again.
    if (h->state == ST_SCANNING && action != SANE_ACTION_GET_VALUE) {
        st = SANE_STATUS_DEVICE_BUSY;
        goto out;
    }
    Opt* o = &c->opts[n];
    // Refused for all actions: the stored value has the real size, so copying as many bytes as the
    // descriptor claims would leave the buffer.
    if (o->has_claim) {
        st = SANE_STATUS_INVAL;
        goto out;
    }
    size_t size = o->d.size > 0 ? (size_t)o->d.size : 0;
    if (action == SANE_ACTION_GET_VALUE) {
        // Tested before the value pointer, so the configured status is returned even for a NULL
        // buffer, and the buffer is left untouched.
        if (o->get_status >= 0) {
            st = o->get_status;
        } else if (!value) {
            st = SANE_STATUS_INVAL;
        } else if (n == 0) {
            // Always one word: the frontend's buffer for the count is a SANE_Int
            // whatever size the descriptor claims.
            SANE_Word w = c->has_count_override ? c->count_override : c->nopts;
            memcpy(value, &w, sizeof w);
        } else if (o->d.type == SANE_TYPE_BUTTON || o->d.type == SANE_TYPE_GROUP) {
            st = SANE_STATUS_INVAL;
        } else {
            copy_out(o, value);
        }
        goto out;
    }
    if (action != SANE_ACTION_SET_VALUE && action != SANE_ACTION_SET_AUTO) {
        st = SANE_STATUS_INVAL;
        goto out;
    }
    // The option count can never be set. SOFT_SELECT is required only for SET_VALUE; whether
    // SET_AUTO works depends on the option's auto line.
    if (n == 0 || (o->d.cap & SANE_CAP_INACTIVE) || o->d.type == SANE_TYPE_GROUP
        || (action == SANE_ACTION_SET_VALUE && !(o->d.cap & SANE_CAP_SOFT_SELECT))) {
        st = SANE_STATUS_INVAL;
        goto out;
    }
    if (action == SANE_ACTION_SET_VALUE) {
        // The stored value, the info bits and the effects all stay as they were, also when the
        // configured status is GOOD.
        if (o->set_status >= 0) {
            st = o->set_status;
            goto out;
        }
        if (o->d.type != SANE_TYPE_BUTTON) {
            if (!value) {
                st = SANE_STATUS_INVAL;
                goto out;
            }
            if (o->d.type == SANE_TYPE_STRING) {
                if (size > 0) {
                    // Looks at no more than size - 1 characters of the caller's string, which
                    // keeps the last byte for the terminator. Clearing first removes the tail of a
                    // longer old value.
                    size_t len = strnlen((const char*)value, size - 1);
                    memset(o->value, 0, size);
                    memcpy(o->value, value, len);
                }
            } else {
                memcpy(o->value, value, size);
            }
            // The configured value takes the place of the requested one, as when a device rounds
            // to what it supports. set_info can report inexact along with it.
            if (o->store_value) {
                memcpy(o->value, o->store_value, value_cap(o));
                // Report what was actually set back to the caller.
                copy_out(o, value);
            }
        }
    } else {
        if (o->auto_mode == 0) {
            st = SANE_STATUS_INVAL;
            goto out;
        }
        if (o->auto_mode == 2) {
            st = o->auto_status;
            goto out;
        }
        // Without an auto_value the call still succeeds and applies its effects, but the value
        // stays as it is.
        if (o->auto_value)
            memcpy(o->value, o->auto_value, value_cap(o));
    }
    if (info)
        *info = o->set_info;
    // Reached only by a successful set, button presses included.
    apply_effects(c, o);
out:
    pthread_mutex_unlock(&g_lock);
    return st;
}

// Between pages this is the estimate for the next one.
static const Frame* current_frame(const Handle* h)
{
    int n = 0;
    const Frame* frames = page_frames(h->cfg, h->page, &n);
    // True when the next start would open a new page. On a page of three frames, after frame 0 the
    // test 0 + 1 < 3 keeps it false and frame 0 is still reported; after frame 2 it is true and
    // the first frame of the next page is.
    int between = h->state != ST_SCANNING && !(h->state == ST_FRAME_DONE && h->frame + 1 < n);
    if (between)
        frames = page_frames(h->cfg, h->page + 1, &n);
    if (!frames)
        return NULL;
    int f = h->frame < 0 || between ? 0 : h->frame;
    // The frame index is limited to the last entry, so the result always lies inside the list.
    return &frames[f < n ? f : n - 1];
}

VF_EXPORT SANE_Status sane_velorfault_get_parameters(SANE_Handle handle, SANE_Parameters* params)
{
    vf_log("get_parameters");
    SANE_Status st = SANE_STATUS_GOOD;
    pthread_mutex_lock(&g_lock);
    if (!valid_handle(handle) || !params) {
        st = SANE_STATUS_INVAL;
    } else {
        Handle* h = handle;
        // Returned before anything is filled in, so params keeps the caller's contents even when
        // the status is GOOD.
        if (h->cfg->params_status >= 0) {
            st = h->cfg->params_status;
        } else {
            // Before the first start this is the estimate for frame 0.
            const Frame* f = current_frame(h);
            if (!f) {
                st = SANE_STATUS_IO_ERROR;
            } else {
                params->format = f->format;
                params->last_frame = f->last ? SANE_TRUE : SANE_FALSE;
                params->bytes_per_line = f->bpl;
                params->pixels_per_line = f->ppl;
                params->lines = f->lines;
                params->depth = f->depth;
            }
        }
    }
    pthread_mutex_unlock(&g_lock);
    return st;
}

VF_EXPORT SANE_Status sane_velorfault_start(SANE_Handle handle)
{
    vf_log("start");
    SANE_Status st = SANE_STATUS_GOOD;
    pthread_mutex_lock(&g_lock);
    if (!valid_handle(handle)) {
        st = SANE_STATUS_INVAL;
        goto out;
    }
    Handle* h = handle;
    Config* c = h->cfg;
    // Counts each start on a valid handle, failed ones and those for further frames of a page too.
    // The call numbers in start_status refer to this count.
    h->starts++;
    for (int i = 0; i < c->nstart_status; ++i) {
        if (c->start_status[i].call == 0 || c->start_status[i].call == h->starts) {
            st = c->start_status[i].status;
            // A planned failure leaves state, page and frame alone, so the next start goes on as
            // if this one had not happened. A GOOD line has no effect and the search continues.
            if (st != SANE_STATUS_GOOD)
                goto out;
        }
    }
    st = SANE_STATUS_GOOD;
    int nframes = 0;
    page_frames(c, h->page, &nframes);
    // The frame index is still that of the finished frame, so this asks whether the page has
    // another one.
    if (h->state == ST_FRAME_DONE && h->frame + 1 < nframes) {
        h->frame++;
    } else {
        // Anything else (fresh open, page finished, aborted, cancelled) begins a new page.
        if (c->pages > 0 && h->page >= c->pages) {
            // The page counter is not reset, so with pages 2 the third start and all later ones of
            // this open find no documents.
            h->state = ST_IDLE;
            st = SANE_STATUS_NO_DOCS;
            goto out;
        }
        // The picture is loaded before the page is counted, so after a failure the next start
        // tries the same page again. It also means sane_read can rely on the picture being there.
        if (!page_frames(c, h->page + 1, &nframes)) {
            h->state = ST_IDLE;
            st = SANE_STATUS_IO_ERROR;
            goto out;
        }
        h->page++;
        h->frame = 0;
    }
    h->state = ST_SCANNING;
    h->delivered = 0;
    h->reads = 0;
    // Forgets an earlier cancel; without this the first read of the new frame would answer
    // CANCELLED.
    h->cancelled = 0;
    h->held = 0;
out:
    pthread_mutex_unlock(&g_lock);
    return st;
}

VF_EXPORT SANE_Status sane_velorfault_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_len, SANE_Int* len)
{
    vf_log("read");
    if (len)
        *len = 0;
    SANE_Status st = SANE_STATUS_GOOD;
    pthread_mutex_lock(&g_lock);
    if (!valid_handle(handle) || !data || !len || max_len < 0) {
        pthread_mutex_unlock(&g_lock);
        return SANE_STATUS_INVAL;
    }
    Handle* h = handle;
    // Copied while the lock is held, because h may be freed by a close as soon as the lock is
    // released.
    int delay = h->cfg->read_delay_ms;
    pthread_mutex_unlock(&g_lock);

    // Sleep in slices so a sane_cancel from another thread is noticed quickly.
    while (delay > 0) {
        int slice = delay < 10 ? delay : 10;
        sleep_ms(slice);
        delay -= slice;
        pthread_mutex_lock(&g_lock);
        int cancelled = valid_handle(handle) && h->cancelled;
        pthread_mutex_unlock(&g_lock);
        if (cancelled)
            break;
    }

    pthread_mutex_lock(&g_lock);
    // Looked up again, since the handle may have been closed during the delay.
    if (!valid_handle(handle)) {
        st = SANE_STATUS_INVAL;
        goto out;
    }
    // Tested before the state, so a read after a cancel reports CANCELLED and not INVAL, however
    // often it is repeated until the next start.
    if (h->cancelled) {
        h->state = ST_IDLE;
        st = SANE_STATUS_CANCELLED;
        goto out;
    }
    // A finished frame keeps answering EOF until the next start; these reads are not counted.
    if (h->state == ST_FRAME_DONE) {
        st = SANE_STATUS_EOF;
        goto out;
    }
    // Covers a read before the first start and one after an injected error. With JAMMED planned
    // for read 2, read 2 reports it and read 3 gets INVAL.
    if (h->state != ST_SCANNING) {
        st = SANE_STATUS_INVAL;
        goto out;
    }
    Config* c = h->cfg;
    // Counts also the reads that an injected status answers, so the read numbers in the
    // description are simply the calls made within the frame.
    h->reads++;
    for (int i = 0; i < c->ninject; ++i) {
        const Inject* in = &c->inject[i];
        // The first matching line wins, and it comes before any stall or hold on the same read.
        if (in->frame == h->frame && in->read == h->reads && (in->page == 0 || in->page == h->page)) {
            st = in->status;
            if (st == SANE_STATUS_EOF)
                h->state = ST_FRAME_DONE; // truncated frame, the next start goes on
            else if (st != SANE_STATUS_GOOD)
                h->state = ST_ABORTED;
            goto out; // GOOD: an empty read, the frame goes on
        }
    }
    // Applies from the given read onwards, not only to that one.
    if (c->stall_read > 0 && h->frame == c->stall_frame && h->reads >= c->stall_read) {
        if (!c->stall_block)
            goto out; // an empty read, for ever
        // Blocks as a read from a server that stopped would, until a sane_cancel.
        if (wait_for_cancel(h))
            h->state = ST_IDLE;
        // h may have been freed during the wait, so the answer depends on a fresh lookup.
        st = valid_handle(handle) ? SANE_STATUS_CANCELLED : SANE_STATUS_INVAL;
        goto out;
    }
    // Tested at the start of a read and does not shorten the one before. With a hold at 100 bytes
    // and chunks of 64, the reads at offsets 0 and 64 pass and the one at 128 waits.
    if (c->hold_set && !h->held && h->frame == c->hold_frame && h->delivered >= c->hold_bytes
        && (c->hold_page == 0 || c->hold_page == h->page)) {
        // The answer was ready before the cancel came: it is given as it stands.
        h->held = 1;
        // Written before the wait begins, so whoever watches the log knows that a cancel sent now
        // meets a waiting read.
        vf_log("hold");
        if (!wait_for_cancel(h)) {
            st = SANE_STATUS_INVAL;
            goto out;
        }
    }
    int nframes = 0;
    // The result cannot be NULL here: sane_start has already loaded the picture of this page, and
    // it is kept until close.
    const Frame* f = &page_frames(c, h->page, &nframes)[h->frame];
    long remaining = f->total - h->delivered;
    if (remaining <= 0) {
        // A frame end held through a cancel still leaves the page cancelled.
        if (!h->cancelled)
            h->state = ST_FRAME_DONE;
        st = SANE_STATUS_EOF;
        goto out;
    }
    // The smallest of the rest of the frame, the chunk and the caller's buffer. With 64 bytes and
    // chunk 50, the reads give 50, then 14, then EOF.
    long n = remaining;
    if (c->chunk > 0 && n > c->chunk)
        n = c->chunk;
    if (n > max_len)
        n = max_len;
    // Makes the pattern differ between frames and pages: frame 0 begins with 0, 7, 14 on page 1
    // and with 13, 20, 27 on page 2. Each byte depends on its offset in the frame, so the image is
    // the same however the reads are split.
    int salt = h->frame + 13 * (h->page - 1);
    int fill = h->page >= 1 && h->page <= MAX_FILL_PAGES ? c->fill[h->page] : 0;
    // A picture takes precedence over a fill byte given for the same page.
    if (f->data)
        memcpy(data, f->data + h->delivered, (size_t)n);
    for (long i = 0; !f->data && i < n; ++i)
        data[i] = fill ? (SANE_Byte)(fill - 1) : (SANE_Byte)(((h->delivered + i) * 7 + salt) & 0xff);
    h->delivered += n;
    *len = (SANE_Int)n;
out:
    pthread_mutex_unlock(&g_lock);
    return st;
}

VF_EXPORT void sane_velorfault_cancel(SANE_Handle handle)
{
    vf_log("cancel");
    pthread_mutex_lock(&g_lock);
    // Read under the lock, then slept on without it, so a read in another thread goes on during
    // the delay and only sees the cancel afterwards.
    int delay = valid_handle(handle) ? ((Handle*)handle)->cfg->cancel_delay_ms : 0;
    pthread_mutex_unlock(&g_lock);
    if (delay > 0)
        sleep_ms(delay); // a backend whose cancel waits for an answer that is slow to come
    pthread_mutex_lock(&g_lock);
    // Looked up again, because the handle may have been closed during the delay.
    if (valid_handle(handle)) {
        Handle* h = handle;
        // Set even when no scan is running; a read then reports CANCELLED until the next start.
        h->cancelled = 1;
        // Cancelling ends the page: the next start begins a new one.
        if (h->state != ST_IDLE)
            h->state = ST_ABORTED;
    }
    pthread_mutex_unlock(&g_lock);
}

// Only answers whether the mode is accepted. Nothing is stored, so reads behave the same
// afterwards; going back to blocking mode works on any open handle.
VF_EXPORT SANE_Status sane_velorfault_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking)
{
    vf_log("set_io_mode %d", (int)non_blocking);
    SANE_Status st;
    pthread_mutex_lock(&g_lock);
    if (!valid_handle(handle))
        st = SANE_STATUS_INVAL;
    else if (!non_blocking || ((Handle*)handle)->cfg->io_mode_ok)
        st = SANE_STATUS_GOOD;
    else
        st = SANE_STATUS_UNSUPPORTED;
    pthread_mutex_unlock(&g_lock);
    return st;
}

VF_EXPORT SANE_Status sane_velorfault_get_select_fd(SANE_Handle handle, SANE_Int* fd)
{
    (void)handle;
    (void)fd;
    // The answer is the same for all handles, so neither the handle nor fd is looked at and no
    // lock is needed.
    vf_log("get_select_fd");
    return SANE_STATUS_UNSUPPORTED;
}
