/*
 * Reads the X11 clipboard over an xcb connection of its own, as the requesting side of a selection
 * transfer. begin() makes a fresh window and must run first, since targets() and read() give
 * nothing without one. Both then have the owner convert the clipboard into a property on that
 * window and fetch it from there, whole or in chunks. Patience limits each wait for an event, not
 * the whole transfer, so a long incremental read can last several times as long.
 */
#include "App/Shell/detail/SelectionReader.h"

#include "DuvoKit/Core/CHandle.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace duvo::detail {
namespace {

using Clock = std::chrono::steady_clock;

// xcb hands over replies and events as malloc'd memory that the caller must free.
template <class Reply>
using Owned = CHandle<Reply, std::free>;

}  // namespace

// The state of one connection. root stays 0 when connecting failed and window stays 0 until
// begin(), so both double as tests of how far the set-up got.
struct SelectionReader::X {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
    xcb_atom_t clipboard = 0;
    xcb_atom_t targets = 0;
    xcb_atom_t incr = 0;
    std::map<std::string, xcb_atom_t> atoms;
    std::chrono::milliseconds patience;

    // Gives the atom for a name, asking the server only the first time. A failed request is not
    // remembered, so a later call tries again.
    xcb_atom_t atom(const std::string& name) {
        if (const auto found = atoms.find(name); found != atoms.end()) return found->second;
        Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.data()), nullptr));
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        if (value != XCB_ATOM_NONE) atoms[name] = value;
        return value;
    }

    // The next event that `wanted` takes, waiting no later than `deadline`; others are dropped
    // (they belong to transfers already given up).
    template <class Wanted>
    Owned<xcb_generic_event_t> next(Clock::time_point deadline, Wanted wanted) {
        for (;;) {
            // Empties xcb's own queue before sleeping: waiting for a reply may already have read
            // events off the socket, and poll() would not wake for those.
            while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
                if (wanted(event.get())) return event;
            }
            if (xcb_connection_has_error(connection)) return nullptr;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
            // The cast above cuts fractions off, so one is added: with 5.7 ms left the wait is 6
            // ms, not 5. A wake-up without a wanted event just goes round again.
            poll(&descriptor, 1, int(left.count()) + 1);
        }
    }

    // Asks the owner to convert the clipboard to `target` into the property of the same name,
    // and waits for its notice. False when it refused or did not answer in time.
    bool convert(xcb_atom_t target) {
        // Clears what an earlier conversion left, so it can't be taken for the new answer.
        xcb_delete_property(connection, window, target);
        xcb_convert_selection(connection, window, clipboard, target, target, XCB_CURRENT_TIME);
        xcb_flush(connection);
        auto notice = next(Clock::now() + patience, [&](xcb_generic_event_t* event) {
            // The top bit marks an event sent by another client, as a selection notice is, and
            // must be masked off before comparing the type.
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            return notify->requestor == window && notify->selection == clipboard && notify->target == target;
        });
        return notice && reinterpret_cast<xcb_selection_notify_event_t*>(notice.get())->property != XCB_ATOM_NONE;
    }

    // Lengths are counted in units of four bytes. With remove set, the server deletes the property
    // only if the read reached its end, so callers must ask for enough.
    Owned<xcb_get_property_reply_t> property(xcb_atom_t name, bool remove, std::uint32_t longs) {
        return Owned<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection, xcb_get_property(connection, remove, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, longs), nullptr));
    }
};

SelectionReader::SelectionReader(std::chrono::milliseconds patience) : x_(std::make_unique<X>()) {
    x_->patience = patience;
    int screenNumber = 0;
    x_->connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x_->connection)) return;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(x_->connection));
    // Walks to the screen the display name chose; if the list ends first, root stays 0 and begin()
    // returns false.
    for (int index = 0; index < screenNumber && screens.rem; ++index) xcb_screen_next(&screens);
    if (!screens.rem) return;
    x_->root = screens.data->root;
    x_->clipboard = x_->atom("CLIPBOARD");
    x_->targets = x_->atom("TARGETS");
    x_->incr = x_->atom("INCR");
}

SelectionReader::~SelectionReader() {
    // xcb_connect gives an object even when connecting failed, and that one has to be released
    // too.
    if (x_->connection) xcb_disconnect(x_->connection);
}

bool SelectionReader::begin() {
    auto& x = *x_;
    if (!x.root || xcb_connection_has_error(x.connection)) return false;
    // A new window for each round keeps transfers apart: late notices for an abandoned one carry
    // the old window's id and match nothing.
    if (x.window) xcb_destroy_window(x.connection, x.window);
    x.window = xcb_generate_id(x.connection);
    // read() learns of each incremental chunk through these property events, so without this mask
    // it would wait in vain.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x.connection, XCB_COPY_FROM_PARENT, x.window, x.root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(x.connection, xcb_get_selection_owner(x.connection, x.clipboard), nullptr));
    // False also when nobody owns the clipboard, as there is then no one to ask.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

std::optional<std::vector<std::string>> SelectionReader::targets() {
    auto& x = *x_;
    if (!x.window || !x.convert(x.targets)) return std::nullopt;
    // A list of atoms is small: a thousand of them is already a strange owner.
    auto reply = x.property(x.targets, true, 1024);
    // Atoms come as 32-bit items; an answer in another format is not a list of them.
    if (!reply || reply->format != 32) return std::nullopt;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    std::vector<xcb_get_atom_name_cookie_t> asked;
    // All names are requested before the first reply is awaited, so the list costs about one round
    // trip instead of one for each atom.
    for (int index = 0; index < count; ++index) asked.push_back(xcb_get_atom_name(x.connection, atoms[index]));
    std::vector<std::string> names;
    for (int index = 0; index < count; ++index) {
        Owned<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(x.connection, asked[std::size_t(index)], nullptr));
        if (!name) continue;
        std::string text(xcb_get_atom_name_name(name.get()), std::size_t(xcb_get_atom_name_name_length(name.get())));
        // Remembers the atom, so a read() of an offered name needn't ask the server for it.
        x.atoms.emplace(text, atoms[index]);
        names.push_back(std::move(text));
    }
    return names;
}

// Fetches the clipboard as one target, giving up as soon as the size is known to exceed the limit.
// Sizes are checked before the bytes are fetched, so an oversized property is never pulled in
// whole.
SelectionReader::Contents SelectionReader::read(const std::string& target, std::size_t limit) {
    auto& x = *x_;
    const xcb_atom_t atom = x.window ? x.atom(target) : xcb_atom_t(XCB_ATOM_NONE);
    if (atom == XCB_ATOM_NONE || !x.convert(atom)) return {};
    // Asking for nothing gives the type and the size still to come.
    auto size = x.property(atom, false, 0);
    if (!size) return {};
    if (size->type != x.incr) {
        if (size->bytes_after > limit) return {.tooLarge = true};
        // Rounded up to whole units of four: 10 bytes ask for 3 units, which covers 12.
        auto whole = x.property(atom, true, (size->bytes_after + 3) / 4);
        if (!whole) return {};
        const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(whole.get()));
        return {.bytes = Bytes(bytes, bytes + xcb_get_property_value_length(whole.get()))};
    }
    // Incremental: the property holds a lower bound of the size; deleting it asks for the
    // first chunk, and each chunk read (and deleted) asks for the next, until an empty one.
    auto bound = x.property(atom, false, 1);
    if (!bound || bound->format != 32 || xcb_get_property_value_length(bound.get()) < 4) return {};
    if (*static_cast<const std::uint32_t*>(xcb_get_property_value(bound.get())) > limit) return {.tooLarge = true};
    xcb_delete_property(x.connection, x.window, atom);
    xcb_flush(x.connection);
    Bytes collected;
    for (;;) {
        auto chunk = x.next(Clock::now() + x.patience, [&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // Only new values count, because the deletions made here raise the same event. The
            // notice for the size marker itself normally comes before the selection notice, and
            // convert() has dropped it by now.
            return notify->window == x.window && notify->atom == atom && notify->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!chunk) return {};
        auto pending = x.property(atom, false, 0);
        if (!pending) return {};
        // The marker was only a lower bound, so the running total is checked too: with a limit of
        // 100, 80 bytes collected and 30 pending end the read.
        if (collected.size() + pending->bytes_after > limit) return {.tooLarge = true};
        auto part = x.property(atom, true, (pending->bytes_after + 3) / 4);
        if (!part) return {};
        const int length = xcb_get_property_value_length(part.get());
        // The empty chunk that ends the transfer has just been removed by the read above, as the
        // owner expects for every chunk.
        if (length == 0) return {.bytes = std::move(collected)};
        const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(part.get()));
        collected.insert(collected.end(), bytes, bytes + length);
    }
}

}  // namespace duvo::detail
