// A clipboard owner that takes its time: it owns the X clipboard with a text and answers each
// request (the list of targets included) only after a delay, as a busy or hung application
// does. Prints "ready" once it owns the clipboard, and runs until its input closes.
//
//   slow_clipboard_owner <text> <delay ms>         UTF-8 text
//   slow_clipboard_owner <text> <delay ms> huge    and a PNG announced at 30 MB, sent in chunks
//                                                  (INCR); prints "transfer started" when a
//                                                  reader asks for its first chunk

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set once by main before its first call to atom, which reads it, and kept open until the process
// ends.
xcb_connection_t* connection = nullptr;

// Sends the request and waits for its reply, so each call costs a round trip to the server. The 0
// lets the server create an atom that does not exist yet. A failed request yields XCB_ATOM_NONE
// instead of reading through a null reply.
xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string text = argv[1];
    // Text that is no number counts as 0, which answers at once.
    const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
    const bool huge = argc > 3 && std::strcmp(argv[3], "huge") == 0;
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    // Never mapped: the window exists to own the selection and to have requests sent to it.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"), utf8 = atom("UTF8_STRING"),
                     textPlain = atom("text/plain;charset=utf-8"), png = atom("image/png"), incr = atom("INCR");
    xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    // Setting the owner brings back no answer, so the owner is read back. The server handles one
    // connection's requests in order, so this reply already reflects the line above.
    auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr);
    const bool owning = owner && owner->owner == window;
    std::free(owner);
    if (!owning) return 1;
    std::printf("ready\n");
    // Output to a pipe is held back until flushed, and whoever waits for the line would wait on.
    std::fflush(stdout);

    // Requestors whose PNG transfer is announced and not yet asked for.
    std::vector<std::pair<xcb_window_t, xcb_atom_t>> announced;
    for (;;) {
        pollfd descriptors[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        poll(descriptors, 2, -1);
        if (descriptors[1].revents) {
            char buffer[64];
            // Bytes on the input are read and dropped; its end, or a read error, ends the program
            // and with it the ownership.
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return 0;
        }
        // One read of the socket can bring in several events, and poll reports only new bytes, so
        // the queue is emptied before waiting again.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit marks an event sent by another client: 0x9e and 0x1e are both a
            // selection request.
            const int type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                for (const auto& [requestor, property] : announced) {
                    // Under INCR the reader deletes the announced property to ask for data.
                    // Writing the property raises an event too, with another state, hence the
                    // check.
                    if (notify->window == requestor && notify->atom == property && notify->state == XCB_PROPERTY_DELETE) {
                        std::printf("transfer started\n");
                        std::fflush(stdout);
                    }
                }
            }
            if (type == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                // The sleep holds up the whole loop, so waiting requests add up: at 500 ms, the
                // second of two sent together is answered after about 1000 ms.
                std::this_thread::sleep_for(delay);
                // Older clients may name no property; by convention the target's atom then serves
                // as its name.
                xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
                if (request->target == targets) {
                    std::vector<xcb_atom_t> offered{targets, utf8, textPlain};
                    if (huge) offered.push_back(png);
                    // With format 32 the length counts atoms, not bytes: 3, or 4 with the PNG.
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                        offered.size(), offered.data());
                } else if (request->target == utf8 || request->target == textPlain) {
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                        text.size(), text.data());
                } else if (huge && request->target == png) {
                    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    // Asked for before the announcement is written, so that the reader's deletion
                    // cannot slip by unseen.
                    xcb_change_window_attributes(connection, request->requestor, XCB_CW_EVENT_MASK, &events);
                    const std::uint32_t size = 30'000'000;
                    // The property holds the announced size as a single number and no picture
                    // data.
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, incr, 32, 1, &size);
                    announced.emplace_back(request->requestor, property);
                } else {
                    // A notification without a property tells the requestor that its target was
                    // refused; a PNG request without "huge" ends here too.
                    property = XCB_ATOM_NONE;
                }
                // Sent only after the property is written, since the requestor may read it as soon
                // as this arrives.
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = property;
                xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
                // Requests are buffered; without the flush the answer could stay here while poll
                // blocks.
                xcb_flush(connection);
            }
            std::free(event);
        }
    }
}
