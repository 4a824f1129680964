#pragma once

// A plain X window of our own to capture: filled with a colour, a frame number drawn as a
// row of black and white blocks, resized and closed on demand. It has its own connection and
// waits for the server after every change, so a test knows the change is on screen.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include "Waiting.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace duvo::fixtures {

class FixtureWindow {
public:
    FixtureWindow(int width, int height, long process = 0) : width_(width), height_(height) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) throw std::runtime_error("no X display");
        int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, unsigned(width), unsigned(height), 0,
                                      BlackPixel(display_, screen), WhitePixel(display_, screen));
        XStoreName(display_, window_, "Duvo fixture");
        unsigned long pid = process ? static_cast<unsigned long>(process) : static_cast<unsigned long>(getpid());
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", 0), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(display_, window_, &hints);
        XSelectInput(display_, window_, StructureNotifyMask);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        // A window manager that is still starting may miss the map request: ask again.
        const auto until = std::chrono::steady_clock::now() + eventLimit;
        while (!mapped() && std::chrono::steady_clock::now() < until) {
            XMapWindow(display_, window_);
            XSync(display_, 0);
            for (int waits = 0; waits < 20 && !mapped(); ++waits) usleep(10000);
        }
        if (!mapped()) throw std::runtime_error("the fixture window was not mapped");
    }

    ~FixtureWindow() {
        close();
        XCloseDisplay(display_);
    }

    std::uint32_t id() const { return std::uint32_t(window_); }
    // Names the window's application as WM_CLASS does, so that a host lists it.
    void nameApplication(const char* name) {
        XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
        XSetClassHint(display_, window_, &hint);
        XSync(display_, 0);
    }
    int width() const { return width_; }
    int height() const { return height_; }

    // Fills the window with one colour (0xRRGGBB) and waits until the server drew it.
    void fill(unsigned long colour) {
        // The colour is also the window's background: the fixture answers no Expose, so when
        // the server repaints the window (the window manager reacting to a screen change, say)
        // the picture stays what the test drew.
        XSetWindowBackground(display_, window_, colour);
        XSetForeground(display_, gc_, colour);
        XFillRectangle(display_, window_, gc_, 0, 0, unsigned(width_), unsigned(height_));
        XSync(display_, 0);
    }

    // Fills a rectangle with one colour.
    void fill(int x, int y, int width, int height, unsigned long colour) {
        XSetForeground(display_, gc_, colour);
        XFillRectangle(display_, window_, gc_, x, y, unsigned(width), unsigned(height));
        XSync(display_, 0);
    }

    // Draws a 16-bit number as 16 blocks of `block` pixels at the top left (white = 1).
    void drawNumber(std::uint32_t number, int block = 16) {
        for (int bit = 0; bit < 16; ++bit) {
            XSetForeground(display_, gc_, (number >> (15 - bit)) & 1 ? 0xFFFFFF : 0x000000);
            XFillRectangle(display_, window_, gc_, bit * block, 0, unsigned(block), unsigned(block));
        }
        XSync(display_, 0);
    }

    // Reads the number drawn by drawNumber from a BGRA picture.
    static std::int64_t readNumber(const std::uint8_t* pixels, int bytesPerRow, int width, int height, int block = 16) {
        if (width < 16 * block || height < block) return -1;
        std::uint32_t number = 0;
        int y = block / 2;
        for (int bit = 0; bit < 16; ++bit) {
            int x = bit * block + block / 2;
            const std::uint8_t* pixel = pixels + std::size_t(y) * std::size_t(bytesPerRow) + std::size_t(x) * 4;
            int brightness = (pixel[0] + pixel[1] + pixel[2]) / 3;
            number = (number << 1) | (brightness > 128 ? 1u : 0u);
        }
        return number;
    }

    // Asks for a new size and waits until the server has applied it.
    void resize(int width, int height) {
        width_ = width;
        height_ = height;
        XResizeWindow(display_, window_, unsigned(width), unsigned(height));
        XSync(display_, 0);
        waitForSize(width, height);
    }

    void move(int x, int y) {
        XMoveWindow(display_, window_, x, y);
        XSync(display_, 0);
    }

    void unmap() {
        XUnmapWindow(display_, window_);
        XSync(display_, 0);
    }

    void close() {
        if (!window_) return;
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XSync(display_, 0);
        window_ = 0;
    }

private:
    bool mapped() {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window_, &attributes);
        return attributes.map_state == IsViewable;
    }

    void waitForSize(int width, int height) {
        for (int tries = 0; tries < 200; ++tries) {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display_, window_, &attributes);
            if (attributes.width == width && attributes.height == height) return;
            usleep(10000);
        }
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    int width_;
    int height_;
};

}  // namespace duvo::fixtures

// Xlib's macros clash with GoogleTest and Qt names.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
