// Host side: box text, loading externals, creating objects in boxes,
// sample buffers and sound files.
#include "HostInternal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace maxhost;

// ---------------------------------------------------------------- box text ---
namespace {

// Only filters by character, so "1-2" passes here and is turned down later by the parse in
// TokenToAtom. What it keeps out are words that strtod would accept, such as "inf", "nan" or
// "0x10". A lone "-" or "e" fails for want of a digit.
bool LooksNumeric(const std::string& t)
{
    if (t.empty()) return false;
    bool digit = false;
    for (char ch : t) {
        if (ch >= '0' && ch <= '9') {
            digit = true;
        } else if (ch != '+' && ch != '-' && ch != '.' && ch != 'e' && ch != 'E') {
            return false;
        }
    }
    return digit;
}

// Tries integer, then float, then symbol, and a parse counts only if it uses up the whole token.
// "12" becomes a long; "12." stops strtol at the dot and becomes the float 12.0; "1-2" stops both
// and stays a symbol. Quoting "12" keeps it a symbol.
t_atom TokenToAtom(const std::string& t, bool quoted)
{
    if (!quoted && LooksNumeric(t)) {
        errno = 0;
        char* end = nullptr;
        long v = std::strtol(t.c_str(), &end, 10);
        // errno is cleared before each parse because the C library sets it on overflow but never
        // resets it. An integer too large for a long falls through to the float parse, and a float
        // out of range, such as 1e999, ends as a symbol.
        if (end && *end == '\0' && errno == 0) return Long(v);
        errno = 0;
        double d = std::strtod(t.c_str(), &end);
        if (end && *end == '\0' && errno == 0) return Float(d);
    }
    return Sym(t.c_str());
}

// A quote opens a quoted token only at the token's start: ab"c d" splits into ab"c and d", while
// "a"b gives two atoms, a and b. On failure the atoms read before the open quote remain in the
// vector, so callers must go by the return value.
bool Tokenise(const std::string& text, std::vector<t_atom>& atoms, std::string& reason)
{
    atoms.clear();
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) break;
        std::string token;
        bool quoted = false;
        if (text[i] == '"') {
            quoted = true;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                // Inside quotes a backslash takes the next character as it is, so \" gives a quote
                // and \n gives a plain n. Outside quotes a backslash is an ordinary character.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    token += text[i + 1];
                    i += 2;
                    continue;
                }
                if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                token += text[i++];
            }
            if (!closed) {
                reason = "unterminated quote";
                return false;
            }
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) token += text[i++];
        }
        // An empty pair of quotes still adds an atom, the empty symbol.
        atoms.push_back(TokenToAtom(token, quoted));
    }
    return true;
}

}  // namespace

bool maxhost::ParseAtoms(const std::string& text, std::vector<t_atom>& atoms, std::string& reason)
{
    return Tokenise(text, atoms, reason);
}

// Writes to box only on success. "foo 500" gives the class name foo and one atom, 500; "500 foo"
// is refused because its first atom is a number.
bool maxhost::ParseBoxText(const std::string& text, BoxText& box, std::string& reason)
{
    std::vector<t_atom> atoms;
    if (!Tokenise(text, atoms, reason)) return false;
    if (atoms.empty()) {
        reason = "empty box";
        return false;
    }
    if (atoms[0].a_type != A_SYM) {
        reason = "a box must start with a class name";
        return false;
    }
    box.className = atoms[0].a_w.w_sym->s_name;
    box.atoms.assign(atoms.begin() + 1, atoms.end());
    return true;
}

// Picks the selector from the shape of the text: empty text sends bang, "set 1 2" sends set with
// two arguments, "5" sends int, "5.5" sends float, and "1 2" sends list with both numbers.
t_max_err maxhost::SendMessageText(t_object* x, long inlet, const std::string& text)
{
    std::vector<t_atom> atoms;
    std::string reason;
    if (!Tokenise(text, atoms, reason)) {
        object_error(x, "bad message: %s", reason.c_str());
        return MAX_ERR_GENERIC;
    }
    const t_common_symbols_table* cs = common_symbols_gettable();
    if (atoms.empty()) return Dispatch(x, inlet, cs->s_bang, 0, nullptr);
    if (atoms[0].a_type == A_SYM) {
        // The leading symbol is the selector and is left out of the arguments. For a single word
        // the count is 0 and the pointer is one past the end, so it must not be read.
        return Dispatch(x, inlet, atoms[0].a_w.w_sym, static_cast<long>(atoms.size() - 1), atoms.data() + 1);
    }
    t_symbol* s = atoms.size() > 1 ? cs->s_list : (atoms[0].a_type == A_LONG ? cs->s_int : cs->s_float);
    return Dispatch(x, inlet, s, static_cast<long>(atoms.size()), atoms.data());
}

// ---------------------------------------------------------------- externals ---
namespace {

// The mutex guards both vectors. It is held just long enough to copy or change them, never while a
// module is being loaded or run.
struct Externals {
    std::mutex mutex;
    std::vector<std::string> folders;
    std::vector<void*> handles;  // kept open for the life of the process
};

Externals& TheExternals()
{
    // Never deleted, so no destructor runs at exit and code still running then can use it.
    static Externals* e = new Externals;
    return *e;
}

// Class names become file names: refuse anything that could leave the folder.
bool SafeModuleName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

t_class* BoxClass()
{
    static t_class* c = InternalClass("box");
    return c;
}

}  // namespace

void maxhost::SetExternalsSearchPath(const std::vector<std::string>& folders)
{
    Externals& e = TheExternals();
    std::lock_guard<std::mutex> lock(e.mutex);
    // Replaces the whole list. A search already under way goes on with the copy it took, and
    // modules already loaded stay loaded.
    e.folders = folders;
}

namespace {

// Edits between two names, letter case aside.
size_t NameDistance(const std::string& a, const std::string& b)
{
    // One row of the edit distance table, updated in place. After round i, row[j] is the distance
    // between the first i letters of a and the first j of b. Two swapped letters cost two edits,
    // so "metor" and "metro" are 2 apart.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left, which the in-place update would otherwise have
        // overwritten by the time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The cheapest of dropping a letter of a, adding a letter of b, or replacing one by
            // the other, which is free when they match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The one class in the folders within two edits of a name that is not there
// (a typo, another letter case); empty when there is none or more than one.
std::string LikelyClass(const std::string& className, const std::vector<std::string>& folders)
{
    std::string best;
    // One more than the largest distance accepted, since a candidate must be strictly closer. A
    // name at distance 3 can set tie, but best is still empty then, so the result is the same.
    size_t bestDistance = 3;
    bool tie = false;
    for (const std::string& folder : folders) {
        DIR* d = opendir(folder.c_str());
        if (!d) continue;
        while (const dirent* e = readdir(d)) {
            const std::string file = e->d_name;
            // The length test also keeps the subtraction from wrapping round on short names, and
            // skips a file called just ".so".
            if (file.size() <= 3 || file.compare(file.size() - 3, 3, ".so") != 0) continue;
            const std::string name = file.substr(0, file.size() - 3);
            // The same module in a second folder is not a rival to itself and must not count as a
            // tie.
            if (name == best) continue;
            const size_t distance = NameDistance(className, name);
            if (distance < bestDistance) {
                best = name;
                bestDistance = distance;
                // A closer name settles any tie among the names farther away.
                tie = false;
            } else if (distance == bestDistance) {
                tie = true;
            }
        }
        closedir(d);
    }
    return tie ? std::string() : best;
}

// True when no folder holds a module at all: a -p that replaced the default
// folder, rather than a class missing from it.
bool NoModulesIn(const std::vector<std::string>& folders)
{
    // A folder that can't be opened counts as holding no modules.
    for (const std::string& folder : folders) {
        DIR* d = opendir(folder.c_str());
        if (!d) continue;
        bool found = false;
        while (const dirent* e = readdir(d)) {
            const std::string file = e->d_name;
            if (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0) found = true;
        }
        closedir(d);
        if (found) return false;
    }
    return true;
}

}  // namespace

// Looks among the registered classes first, then in the folders in order. The first folder that
// has the file decides: if that module fails to load or to register the class, the search ends
// with a reason instead of trying later folders.
t_class* maxhost::FindOrLoadClass(const std::string& className, std::string& reason)
{
    Init();
    t_symbol* boxSpace = common_symbols_gettable()->s_box;
    if (t_class* c = class_findbyname(boxSpace, gensym(className.c_str()))) return c;
    if (!SafeModuleName(className)) {
        reason = "invalid class name \"" + className + "\"";
        return nullptr;
    }
    // Works on a copy so the lock is free while modules load. Their code runs in this process, and
    // if it came back here with the mutex held, it would deadlock, as std::mutex is not recursive.
    std::vector<std::string> folders;
    {
        Externals& e = TheExternals();
        std::lock_guard<std::mutex> lock(e.mutex);
        folders = e.folders;
    }
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + className + ".so";
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) continue;
        // RTLD_NOW makes unresolved symbols fail here, with a message, instead of at a later call.
        // RTLD_LOCAL keeps one module's symbols from being used to resolve another's.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            reason = "could not load " + path + ": " + (why ? why : "unknown error");
            return nullptr;
        }
        auto entry = reinterpret_cast<t_ext_main>(::dlsym(handle, "ext_main"));
        if (!entry) {
            ::dlclose(handle);
            reason = path + " has no ext_main";
            return nullptr;
        }
        {
            Externals& e = TheExternals();
            std::lock_guard<std::mutex> lock(e.mutex);
            // Stored before ext_main runs, because a class registered there points to code inside
            // the module, which has to stay mapped.
            e.handles.push_back(handle);
        }
        entry(nullptr);
        // ext_main gives its result by registering classes, so the name is looked up again. A
        // module that registers under a different name than its file is reported as a failure.
        if (t_class* c = class_findbyname(boxSpace, gensym(className.c_str()))) return c;
        reason = path + " did not register the class " + className;
        return nullptr;
    }
    reason = "no such object: " + className;
    // The likely name goes only into the message; it is never loaded in place of the one asked
    // for.
    const std::string likely = LikelyClass(className, folders);
    if (!likely.empty()) {
        reason += " (did you mean " + likely + "?)";
    } else if (!folders.empty() && NoModulesIn(folders)) {
        std::string list;
        for (const std::string& folder : folders) list += (list.empty() ? "" : ", ") + folder;
        reason += " (there are no externals in " + list + ")";
    }
    return nullptr;
}

// Finds the class, makes a box object, splits the arguments if the class wants a dictionary, and
// calls the new routine with the box bound to #B. On success the new object's host data holds the
// box, and FreeObject releases the two together.
t_object* maxhost::NewObject(const BoxText& box, std::string& reason)
{
    t_class* c = FindOrLoadClass(box.className, reason);
    if (!c) return nullptr;
    if (!c->c_new) {
        reason = "class " + box.className + " has no new routine";
        return nullptr;
    }
    auto* boxObject = static_cast<t_object*>(object_alloc(BoxClass()));
    std::vector<t_atom> args;
    t_dictionary* dict = nullptr;
    if (c->c_flags & CLASS_FLAG_NEWDICTIONARY) {
        // Positional atoms, then the dictionary of "@name values" pairs.
        const long n = static_cast<long>(box.atoms.size());
        // The offset function takes a short, so the count is capped at 32767 to keep the
        // conversion from turning it negative. For "12 foo @size 3 4" the offset is 2: 12 and foo
        // stay positional, and size with 3 and 4 goes into the dictionary.
        const long first = attr_args_offset(static_cast<short>(std::min<long>(n, 32767)),
                                            const_cast<t_atom*>(box.atoms.data()));
        args.assign(box.atoms.begin(), box.atoms.begin() + first);
        dict = dictionary_new();
        for (auto& pair : AttributePairs(n, box.atoms.data())) {
            dictionary_appendatoms(dict, pair.first, static_cast<long>(pair.second.size()), pair.second.data());
        }
        t_atom d;
        atom_setobj(&d, dict);
        // The dictionary travels as the last argument, after the positional ones.
        args.push_back(d);
    } else {
        args = box.atoms;
    }
    t_symbol* boxBinding = gensym("#B");
    // A new routine may itself create objects through this function. Saving and restoring the
    // binding gives the inner object its own box and then hands the outer one back.
    t_object* previous = boxBinding->s_thing;
    boxBinding->s_thing = boxObject;
    void* x = nullptr;
    // The first entry's type selects the calling form. A_GIMME routines get the class symbol, the
    // count and the atoms; others are called without arguments, so atoms typed in the box do not
    // reach them.
    const char type = c->c_messlist[0].m_type[0];
    if (type == A_GIMME) {
        using new_t = void* (*)(t_symbol*, long, t_atom*);
        x = reinterpret_cast<new_t>(reinterpret_cast<void (*)()>(c->c_new))(
            c->c_sym, static_cast<long>(args.size()), args.empty() ? nullptr : args.data());
    } else {
        using new_t = void* (*)();
        x = reinterpret_cast<new_t>(reinterpret_cast<void (*)()>(c->c_new))();
    }
    boxBinding->s_thing = previous;
    // The dictionary belongs to this call and is released once the new routine has returned.
    if (dict) object_free(dict);
    // A new routine may return null or an object that is no longer alive. Either way no object
    // will own the box, so it is freed here.
    if (!x || !IsAlive(x)) {
        object_free(boxObject);
        reason = "could not create " + box.className;
        return nullptr;
    }
    HostData(x)->box = boxObject;
    return static_cast<t_object*>(x);
}

t_object* maxhost::NewObjectFromText(const std::string& text, std::string& reason)
{
    BoxText box;
    if (!ParseBoxText(text, box, reason)) return nullptr;
    return NewObject(box, reason);
}

void maxhost::FreeObject(t_object* x)
{
    if (!IsAlive(x)) return;
    // Read before object_free, since x can't be looked into afterwards. The box goes second, so it
    // still exists while the object's own free code runs.
    t_object* box = x->o_host ? x->o_host->box : nullptr;
    object_free(x);
    if (box) object_free(box);
}

t_object* maxhost::BoxOf(t_object* x)
{
    t_hostdata* h = HostData(x);
    return h ? h->box : nullptr;
}

long maxhost::BoxNotificationCount(t_object* box)
{
    t_hostdata* h = HostData(box);
    return h ? h->notifications.load() : 0;
}

// ----------------------------------------------------------------- buffers ---
namespace {

void BufferDirty(t_buffer* b)
{
    ++b->b_modtime;
}

// Resizing waits for readers to let go: they raise b_inuse before they look
// at b_valid, so once b_valid is 0 and b_inuse 0 nobody touches the samples.
void BufferSizeInSamps(t_buffer* b, t_atom_long frames)
{
    // Refused sizes leave the buffer as it was, still valid and with its old samples.
    if (frames < 0 || frames > (1L << 31)) {
        object_error(&b->b_obj, "invalid size %ld", static_cast<long>(frames));
        return;
    }
    // This must come before the wait. If b_inuse were checked first, a reader could enter between
    // the check and the store and be left holding freed samples.
    b->b_valid.store(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (b->b_inuse.load() != 0) {
        // Gives up after two seconds so a reader that never lets go can't hang the caller. The old
        // samples are untouched, so the buffer is simply made valid again.
        if (std::chrono::steady_clock::now() > deadline) {
            object_error(&b->b_obj, "%s is in use, not resized", b->b_name ? b->b_name->s_name : "");
            b->b_valid.store(1);
            return;
        }
        std::this_thread::yield();
    }
    const long channels = std::max<long>(b->b_nchans, 1);
    // At least one frame is allocated, so a buffer of 0 frames still has a real pointer. calloc
    // zeroes the memory, which makes any added frames silent.
    auto* samples = static_cast<float*>(std::calloc(static_cast<size_t>(std::max<t_atom_long>(frames, 1) * channels), sizeof(float)));
    if (!samples) {
        object_error(&b->b_obj, "out of memory");
        b->b_valid.store(1);
        return;
    }
    // Frames are interleaved, so the kept part is one run from the start. A stereo buffer cut from
    // 100 frames to 40 copies 80 floats; grown to 200 it copies 200 floats and leaves the other
    // 200 at zero.
    const long keep = std::min<long>(b->b_frames, static_cast<long>(frames));
    if (b->b_samples && keep > 0) std::memcpy(samples, b->b_samples, sizeof(float) * static_cast<size_t>(keep * channels));
    std::free(b->b_samples);
    b->b_samples = samples;
    b->b_frames = static_cast<long>(frames);
    // Set last, so a reader that finds the buffer valid sees the new pointer and the new frame
    // count together.
    b->b_valid.store(1);
}

t_class* BufferClass()
{
    static t_class* c = [] {
        t_class* k = InternalClass("buffer~");
        class_addmethod(k, reinterpret_cast<method>(BufferSizeInSamps), "sizeinsamps", A_LONG, 0);
        class_addmethod(k, reinterpret_cast<method>(BufferDirty), "dirty", A_NOTHING);
        // Matches how NewBuffer builds the buffer: samples from calloc, the struct from new. The
        // name is cleared only if it still points to this buffer, so a binding made since by
        // something else is kept.
        InternalFreeHooks()[k] = [](t_object* o) {
            auto* b = reinterpret_cast<t_buffer*>(o);
            if (b->b_name && b->b_name->s_thing == o) b->b_name->s_thing = nullptr;
            std::free(b->b_samples);
            delete b;
        };
        return k;
    }();
    return c;
}

}  // namespace

// Returns null for a missing or empty name, a negative length or a channel count outside 1 to
// 1024. Samples start at zero.
t_buffer* maxhost::NewBuffer(const char* name, long frames, long channels, double samplerate)
{
    if (!name || !*name || frames < 0 || channels < 1 || channels > 1024) return nullptr;
    t_symbol* s = gensym(name);
    // A name bound to any object is refused, so an existing binding is never overwritten.
    if (s->s_thing) return nullptr;
    auto* b = new t_buffer;
    MarkInternalAlive(b->b_obj, BufferClass());
    b->b_samples = static_cast<float*>(std::calloc(static_cast<size_t>(std::max<long>(frames, 1) * channels), sizeof(float)));
    b->b_frames = frames;
    b->b_nchans = channels;
    b->b_sr = static_cast<float>(samplerate);
    b->b_name = s;
    b->b_inuse.store(0);
    b->b_modtime = 0;
    b->b_valid.store(1);
    // Bound after the fields are filled in, so a lookup by name finds a complete buffer.
    s->s_thing = &b->b_obj;
    return b;
}

// Reads the whole file before claiming the name, so a failed read leaves the name free. maxSamples
// counts samples across all channels, not frames.
t_buffer* maxhost::NewBufferFromFile(const char* name, const std::string& path, std::string& reason, long maxSamples)
{
    SoundFile file;
    if (!ReadSoundFile(path, file, reason, maxSamples)) return nullptr;
    t_buffer* b = NewBuffer(name, file.frames, file.channels, file.samplerate);
    if (!b) {
        reason = std::string("the name ") + (name ? name : "") + " is taken or invalid";
        return nullptr;
    }
    // The sizes agree because ReadSoundFile stores whole frames and derives the frame count from
    // the samples it read.
    std::copy(file.samples.begin(), file.samples.end(), b->b_samples);
    return b;
}

void maxhost::SetBufferValid(t_buffer* b, bool valid)
{
    // Only flips the flag; unlike a resize, it does not wait for readers that are already inside.
    if (b) b->b_valid.store(valid ? 1 : 0);
}

// -------------------------------------------------------------- sound files ---
bool maxhost::ReadSoundFile(const std::string& path, SoundFile& file, std::string& reason, long maxSamples)
{
    // libsndfile expects the format field to be zero when opening a file to read, and fills in the
    // rest.
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) {
        reason = "could not open sound file " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.channels > 1024 || info.frames < 0) {
        sf_close(sf);
        reason = "unsupported sound file " + path;
        return false;
    }
    // A header may claim any length: read block by block what the file
    // really holds, up to the bound.
    const long channels = info.channels;
    // Blocks of at most 65,536 samples: a short file costs a short read.
    const long blockFrames = std::max<long>(1, std::min<long>(65536, maxSamples) / channels);
    std::vector<float> samples;
    // Reserves by the header's claim, but for no more than one block. With a large bound, a stereo
    // file has blocks of 32,768 frames, so even a claim of a billion frames reserves just 65,536
    // floats.
    samples.reserve(static_cast<size_t>(std::min<sf_count_t>(info.frames, blockFrames) * channels));
    std::vector<float> block(static_cast<size_t>(blockFrames * channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(sf, block.data(), blockFrames);
        if (got <= 0) break;
        // Tested before the insert, so the vector never grows past the bound. With a bound of
        // 100,000 samples, a stereo file's first full block brings 65,536; a second would make
        // 131,072 and is refused. A file of exactly the bound is accepted.
        if (static_cast<long>(samples.size()) + got * channels > maxSamples) {
            sf_close(sf);
            reason = "sound file " + path + " holds more than " + std::to_string(maxSamples / channels) +
                     " frames of " + std::to_string(channels) + " channels, more than is read whole";
            return false;
        }
        samples.insert(samples.end(), block.begin(), block.begin() + got * channels);
        // Short is the end; one more read would clear a decoder's error.
        if (got < blockFrames) break;
    }
    // The error state and its text are taken before the close, because the handle is gone after
    // it.
    const bool failed = sf_error(sf) != SF_ERR_NO_ERROR;
    const std::string why = failed ? sf_strerror(sf) : "";
    sf_close(sf);
    // A decoder failing midway ends the reads early too: a part of the sound is not the sound.
    if (failed) {
        reason = "could not read " + path +
                 (samples.empty() ? "" : " after " + std::to_string(samples.size() / channels) + " frames") + ": " + why;
        return false;
    }
    file.samplerate = info.samplerate;
    file.channels = channels;
    // Counted from the samples that were read, not from the header. The caller's file is filled in
    // only here, so a failed read leaves it unchanged.
    file.frames = static_cast<long>(samples.size()) / channels;
    file.samples = std::move(samples);
    return true;
}

bool maxhost::WriteSoundFile(const std::string& path, const SoundFile& file, std::string& reason)
{
    // The vector must hold at least frames times channels, or the write would read past its end.
    // Extra samples are ignored.
    if (file.channels < 1 || file.samplerate <= 0 ||
        file.samples.size() < static_cast<size_t>(file.frames * file.channels)) {
        reason = "invalid sound data for " + path;
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(file.samplerate);
    info.channels = static_cast<int>(file.channels);
    // The output is WAV with float samples, whatever extension the path has.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) {
        reason = "could not write sound file " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_count_t put = sf_writef_float(sf, file.samples.data(), file.frames);
    sf_close(sf);
    // Checked after the close, so the handle is released either way. After a short write, what was
    // written stays at the path.
    if (put != file.frames) {
        reason = "could not write all of " + path;
        return false;
    }
    return true;
}
