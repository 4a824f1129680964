// Typed text into real toolkits' windows on the test environment's X server: a GTK 3 text view
// and a Qt 5 text editor each print their whole text after every change, and what they print
// must be what the viewer typed, character for character.

#include "App/Input/HostInput.h"
#include "DuvoKit/Core/Json.h"
#include "InputRecorder.h"
#include "SessionFixture.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

namespace duvo::test {
namespace {

struct TextCase {
    const char* name;
    std::string text;
    // One text event per character, all at once, as fast typing on a slow link arrives.
    bool perCharacter = false;
    // Those events from two sessions in turn, as two viewers typing into two windows of one host.
    bool twoSessions = false;
};

std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(text.substr(i, length));
        i += length;
    }
    return out;
}

const std::vector<TextCase>& cases() {
    static const std::vector<TextCase> all{
        {"ASCII", "The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+{}|:\"<>? `-=[]\\;',./\n"
                  "Second line\tafter a tab\n"},
        {"ASCII key by key", "QWERTY xyz {}[]!? ok AaBbCc\n", true},
        {"Latin-1 key by key", "é ü ß à ç ñ Ø ¿ ¡ ° ± ÿ É Ü\n", true},
        {"the euro and typographic marks key by key", "€ 5 — “quoted” … ‰ ‘x’\n", true},
        {"emoji", "😀 🎉 👍🏽 🇫🇷 ok\n"},
        // The test environment's layout leaves 19 keycodes spare.
        {"more distinct characters than spare keys", "αβγδεζηθικλμνξοπρστυφχψω АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩ\n"},
        {"more distinct characters than spare keys, key by key", "ωψχφυτσρποξνμλκιθηζεδγβα ЩШЧЦХФУТСРПОНМЛКЙИЗЖЕДГВБА\n",
         true},
        {"a burst that mixes the layout's keys with bound ones", "123 é ü ß € ok Second line third QWERTY xyz {}[]!?\n",
         true},
        {"two sessions in turn", "qz xy ñ ø ¶ € ok ĳ Ŧ ŋ\n", true, true},
    };
    return all;
}

// One toolkit's text window, started from its script in App/tests/toolkits.
class TextWindow {
public:
    explicit TextWindow(const std::string& script) {
        process_.setProgram(QString::fromStdString(std::string(DUVO_TOOLKITS) + "/" + script));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~TextWindow() {
        process_.kill();
        process_.waitForFinished(3000);
    }

    // The window's X id once it is shown; 0 when the program ended without showing one.
    std::uint32_t window() {
        read([&] { return window_ != 0; });
        return window_;
    }

    // Waits until the window's text is `wanted`, letting the event loop run (typing that waits
    // for a key goes on from a timer); gives the text it last had.
    std::string waitForText(const std::string& wanted) {
        read([&] { return text_ == wanted; });
        return text_;
    }

private:
    // Until `done`, the program's end, or the tests' limit of a wait for an event.
    void read(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + eventLimit;
        while (!done() && std::chrono::steady_clock::now() < until && process_.state() != QProcess::NotRunning) {
            QCoreApplication::processEvents();
            process_.waitForReadyRead(20);
            while (process_.canReadLine()) {
                const std::string line = process_.readLine().trimmed().toStdString();
                if (line.starts_with("window ")) window_ = std::uint32_t(std::stoul(line.substr(7)));
                else if (!line.empty()) text_ = Json::parse(line).get<std::string>();
            }
        }
    }

    QProcess process_;
    std::uint32_t window_ = 0;
    std::string text_;
};

class TypingInto : public ::testing::TestWithParam<const char*> {};

TEST_P(TypingInto, TheApplicationGetsEveryCharacterAsTyped) {
    application();
    auto backend = InputBackend::x();
    ASSERT_TRUE(backend);
    TextWindow window(GetParam());
    const std::uint32_t id = window.window();
    ASSERT_NE(id, 0u) << GetParam() << " showed no window";
    ASSERT_TRUE(InputRecorder::focus(id));
    double now = 1000;
    HostInput input(id, getpid(), backend, InputRecorder::focus, [&] { return now; });
    HostInput other(id, getpid(), InputBackend::x(), InputRecorder::focus, [&] { return now; });
    std::vector<std::string> notices;
    input.notice = [&](const std::string& text) { notices.push_back(text); };

    std::string expected;
    for (const auto& textCase : cases()) {
        if (textCase.perCharacter) {
            bool turn = false;
            for (const auto& character : characters(textCase.text)) {
                turn = textCase.twoSessions && !turn;
                (turn ? other : input).handle({InputEvent::Text{character}});
            }
        } else {
            input.handle({InputEvent::Text{textCase.text}});
        }
        expected += textCase.text;
        ASSERT_EQ(window.waitForText(expected), expected) << textCase.name;
    }
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(backend->keysDown().empty() || backend->modifiers() == 0);
    // The keys bound go back, as at a clean exit: the test environment's X server outlives this
    // process and its record, and the next test's typing needs them.
    backend.reset();
    InputBackend::closeX();
}

TEST(Typing, WhatWaitsForAKeyIsBounded) {
    application();
    auto backend = InputBackend::x();
    ASSERT_TRUE(backend);
    LogLines log{"input"};
    // Forty letters no layout key makes take turns on the spare keys, a few each 0.4 s: nearly
    // all of them wait.
    const std::u32string letters = U"αβγδεζηθικλμνξοπρστυφχψωАБВГДЕЖЗИЙКЛМНОП";
    std::vector<char32_t> typed;
    while (typed.size() < 2100) typed.insert(typed.end(), letters.begin(), letters.end());
    typed.resize(2100);
    backend->type(typed);
    EXPECT_EQ(log.starting("typing fell behind: "), std::vector<std::string>{"typing fell behind: 100 characters dropped"});
    // As many more as find room wait too, the rest do not.
    backend->type(std::vector<char32_t>(100, U'ж'));
    const auto lines = log.starting("typing fell behind: ");
    ASSERT_EQ(lines.size(), 2u);
    const auto dropped = std::stoul(lines[1].substr(std::string("typing fell behind: ").size()));
    EXPECT_GT(dropped, 50u);
    EXPECT_LE(dropped, 100u);
    // What still waits goes with the injector, not into the next test's window.
    backend.reset();
    InputBackend::closeX();
}

INSTANTIATE_TEST_SUITE_P(Toolkits, TypingInto, ::testing::Values("gtk3-text", "qt5-text"),
                         [](const auto& each) { return std::string(each.param).substr(0, 3); });

}  // namespace
}  // namespace duvo::test
