#pragma once

// The pictures the media-path benchmark draws, one per tick of 60 a second:
// - motion: every pixel changes every frame, like video (moving colour waves with grain);
// - scroll: a page of text scrolling by two rows a frame, with a small animated area beside it;
// - still: a page of text that stands still but for a cursor blinking every 530 ms (a new
//   picture only when the cursor changes);
// - flat: a flat fill with one moving band (the old benchmark's picture);
// - idle: the page of text, drawn once and never changed (what an idle window costs).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace duvo::bench {

class TestScene {
public:
    enum class Content { motion, scroll, still, flat, idle };

    static bool parse(const std::string& name, Content& content) {
        if (name == "motion") content = Content::motion;
        else if (name == "scroll") content = Content::scroll;
        else if (name == "still") content = Content::still;
        else if (name == "flat") content = Content::flat;
        else if (name == "idle") content = Content::idle;
        else return false;
        return true;
    }

    TestScene(Content content, int width, int height) : content_(content), width_(width), height_(height) {
        for (int i = 0; i < 1024; ++i) wave_[i] = int(63.5 + 63.5 * std::sin(i * 2 * M_PI / 1024));
        for (int i = 0; i < 512; ++i) {
            // A smooth colour wheel, 512 entries, so that grain moves the shade only a little.
            double angle = i * 2 * M_PI / 512;
            auto channel = [&](double offset) { return std::uint32_t(128 + 100 * std::sin(angle + offset)); };
            palette_[i] = 0xFF000000u | (channel(0) << 16) | (channel(2.1) << 8) | channel(4.2);
        }
        if (content == Content::scroll || content == Content::still || content == Content::idle) makePage();
    }

    // Draws picture number `index` into a BGRA picture; false when it equals the last one
    // (nothing to draw).
    bool render(std::uint8_t* pixels, int bytesPerRow, std::uint32_t index) {
        switch (content_) {
        case Content::motion: motion(pixels, bytesPerRow, index); return true;
        case Content::scroll: scroll(pixels, bytesPerRow, index); return true;
        case Content::still: return still(pixels, bytesPerRow, index);
        case Content::flat: flat(pixels, bytesPerRow, index); return true;
        case Content::idle:
            if (index != 0) return false;
            copyPage(pixels, bytesPerRow, 0);
            return true;
        }
        return false;
    }

    // How often a new picture is drawn, per second, at 60 ticks a second.
    double pictureRate() const { return content_ == Content::still ? 1000.0 / blinkMilliseconds : 60.0; }

private:
    static constexpr int blinkMilliseconds = 530;
    static constexpr int lineHeight = 18;
    static constexpr int glyphWidth = 8;

    std::uint32_t next() {
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        return seed_;
    }

    void motion(std::uint8_t* pixels, int bytesPerRow, std::uint32_t t) {
        std::vector<int> across(static_cast<std::size_t>(width_)), down(static_cast<std::size_t>(height_));
        for (int x = 0; x < width_; ++x) across[std::size_t(x)] = wave_[(x * 3 + int(t) * 11) & 1023] + wave_[(x + int(t) * 5) & 1023];
        for (int y = 0; y < height_; ++y) down[std::size_t(y)] = wave_[(y * 2 + int(t) * 7) & 1023] + wave_[(y * 5 - int(t) * 3) & 1023];
        for (int y = 0; y < height_; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * std::size_t(bytesPerRow));
            int vertical = down[std::size_t(y)];
            int diagonal = y + int(t) * 9;
            for (int x = 0; x < width_; ++x) {
                int value = across[std::size_t(x)] + vertical + wave_[(x + diagonal) & 1023] + int(t) * 2;
                row[x] = palette_[(value + int(next() & 7)) & 511];
            }
        }
    }

    // A page of pseudo text, three screens tall: lines of words made of 8 x 12 glyphs drawn
    // from 64 fixed 6 x 10 patterns, black on white, with ragged line ends and blank lines.
    void makePage() {
        pageHeight_ = height_ * 3;
        page_.assign(std::size_t(width_) * std::size_t(pageHeight_), 0xFFFFFFFFu);
        std::uint16_t glyphs[64][10];
        for (auto& glyph : glyphs) {
            for (auto& line : glyph) line = std::uint16_t(next() & 0x3F);
        }
        int textRight = width_ - sideWidth();
        for (int top = 40; top + lineHeight < pageHeight_; top += lineHeight) {
            if (next() % 9 == 0) continue;  // a paragraph break
            int end = textRight - 40 - int(next() % std::uint32_t(std::max(1, textRight / 3)));
            for (int x = 24; x + glyphWidth < end;) {
                int word = 2 + int(next() % 8);
                for (int letter = 0; letter < word && x + glyphWidth < end; ++letter, x += glyphWidth) {
                    const auto& glyph = glyphs[next() & 63];
                    for (int gy = 0; gy < 10; ++gy) {
                        for (int gx = 0; gx < 6; ++gx) {
                            if (glyph[gy] >> gx & 1) page_[std::size_t(top + gy) * std::size_t(width_) + std::size_t(x + gx)] = 0xFF202020u;
                        }
                    }
                }
                x += glyphWidth;
            }
        }
    }

    int sideWidth() const { return std::max(160, width_ / 6); }

    void copyPage(std::uint8_t* pixels, int bytesPerRow, int offset) {
        for (int y = 0; y < height_; ++y) {
            const std::uint32_t* source = page_.data() + std::size_t((y + offset) % pageHeight_) * std::size_t(width_);
            std::memcpy(pixels + std::size_t(y) * std::size_t(bytesPerRow), source, std::size_t(width_) * 4);
        }
    }

    void scroll(std::uint8_t* pixels, int bytesPerRow, std::uint32_t t) {
        copyPage(pixels, bytesPerRow, int(t * 2) % pageHeight_);
        // The side panel: grey, with a 96 x 96 animated square moving up and down in it.
        int left = width_ - sideWidth();
        for (int y = 0; y < height_; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * std::size_t(bytesPerRow));
            std::fill(row + left, row + width_, 0xFFE8E8E8u);
        }
        int size = 96;
        int travel = std::max(1, height_ - size - 80);
        int phase = int(t * 3) % (2 * travel);
        int top = 60 + (phase < travel ? phase : 2 * travel - phase);
        int x0 = left + (sideWidth() - size) / 2;
        for (int y = 0; y < size; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(top + y) * std::size_t(bytesPerRow));
            for (int x = 0; x < size; ++x) row[x0 + x] = palette_[(wave_[(x * 8 + int(t) * 13) & 1023] + wave_[(y * 8) & 1023] + int(t) * 4) & 511];
        }
    }

    bool still(std::uint8_t* pixels, int bytesPerRow, std::uint32_t t) {
        int phase = int(t * 1000 / 60 / blinkMilliseconds);
        if (t != 0 && phase == lastPhase_) return false;
        lastPhase_ = phase;
        copyPage(pixels, bytesPerRow, 0);
        if (phase % 2 == 0) {
            // The cursor: a 2 x 16 bar after the text of the third line.
            for (int y = 40 + 2 * lineHeight - 2; y < 40 + 2 * lineHeight + 14; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * std::size_t(bytesPerRow));
                row[width_ / 2] = row[width_ / 2 + 1] = 0xFF000000u;
            }
        }
        return true;
    }

    void flat(std::uint8_t* pixels, int bytesPerRow, std::uint32_t t) {
        std::uint32_t background = 0xFF204060u + (t % 64);
        int band = int(t * 8 % std::uint32_t(width_));
        for (int y = 0; y < height_; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * std::size_t(bytesPerRow));
            std::fill(row, row + width_, background);
            std::fill(row + band, row + std::min(width_, band + 80), 0xFFE0C040u);
        }
    }

    Content content_;
    int width_;
    int height_;
    int wave_[1024];
    std::uint32_t palette_[512];
    std::uint32_t seed_ = 0x9E3779B9u;
    std::vector<std::uint32_t> page_;
    int pageHeight_ = 0;
    int lastPhase_ = -1;
};

}  // namespace duvo::bench
