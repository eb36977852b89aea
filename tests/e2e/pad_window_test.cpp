// Gamepads through the real SDL window: SDL's virtual joysticks stand for
// pads plugged in, played and pulled out while the screen is open, and the
// layer reads their seats' inputs through a binding as a program's controls.
// Runs on an X display (the test command starts it under xvfb-run).
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gfx/pad_mapping.h"
#include "gfx/screen.h"
#include "gfx/sdl_backend.h"

namespace {

// The test's own controls, bound to the seats as a two-player game binds them.
enum : int { FIRST_FIRE, FIRST_LEFT, FIRST_FASTER, SECOND_RIGHT, SPACE, ESC };

std::vector<BoundInput> seatBinding() {
    std::vector<BoundInput> binding = {
        {FIRST_FIRE, padButtonInput(0, PadButton::A)},
        {FIRST_FIRE, padButtonInput(0, PadButton::RightShoulder)},
        {FIRST_LEFT, padAxisInput(0, PadAxis::LeftX, AxisEnd::Low)},
        {FIRST_FASTER, padAxisInput(0, PadAxis::RightTrigger, AxisEnd::High)},
        {SECOND_RIGHT, padButtonInput(1, PadButton::DpadRight)},
    };
    for (int seat = 0; seat < PAD_SEAT_COUNT; ++seat) {
        const int start = padButtonInput(seat, PadButton::Start);
        const int back = padButtonInput(seat, PadButton::Back);
        binding.push_back(BoundInput{ESC, start, back});
        binding.push_back(BoundInput{SPACE, start, NO_INPUT, back});
    }
    return binding;
}

// How long a condition of the window or of SDL may take to come true on a
// loaded machine.
constexpr int SETTLE_MS = 5000;

// A pad with every button and axis of SDL's game controller.
SDL_VirtualJoystickDesc gamepadDesc(const char* name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = name;
    return desc;
}

class Pad {
public:
    explicit Pad(const SDL_VirtualJoystickDesc& desc) {
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        instance_ = SDL_JoystickGetDeviceInstanceID(index);
        joystick_ = SDL_JoystickOpen(index);
        EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    }
    Pad(const Pad&) = delete;
    Pad& operator=(const Pad&) = delete;
    ~Pad() { unplug(); }

    void button(int b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
    // Lets the window's events through until SDL itself reads button b as `down`.
    bool sdlReads(int b, bool down) {
        for (int waited = 0; waited < SETTLE_MS; waited += 10) {
            sleepMs(10);
            if ((SDL_JoystickGetButton(joystick_, b) != 0) == down) return true;
        }
        return false;
    }
    void axis(int a, int value) { SDL_JoystickSetVirtualAxis(joystick_, a, static_cast<Sint16>(value)); }
    void unplug() {
        if (joystick_ == nullptr) return;
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == instance_) SDL_JoystickDetachVirtual(i);
    }

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID instance_ = -1;
};

// Lets the window's events through (sleepMs pumps them) until `control`
// reads as `held`.
bool settles(int control, bool held) {
    for (int waited = 0; waited < SETTLE_MS; waited += 10) {
        sleepMs(10);
        if ((controlDown(control) != 0) == held) return true;
    }
    return false;
}

// Gives `window` the keyboard focus, letting the game's events through meanwhile.
void focus(SDL_Window* window) {
    SDL_SetWindowInputFocus(window);
    for (int waited = 0; waited < SETTLE_MS && SDL_GetKeyboardFocus() != window; waited += 10) sleepMs(10);
    ASSERT_EQ(SDL_GetKeyboardFocus(), window) << "the window never got the focus";
}

SDL_Window* gameWindow() {
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 16 && window == nullptr; ++id) window = SDL_GetWindowFromID(id);
    return window;
}

// Opens the game's screen in the SDL window and gives it the keyboard focus:
// the window plays only while it has it.
void openFocusedScreen() {
    installScreenBackend(makeSdlBackend());
    ASSERT_TRUE(openScreen(640, 480, 32, true)) << screenOpenError();
    bindControls(seatBinding());
    ASSERT_NE(gameWindow(), nullptr);
    focus(gameWindow());
}

class PadWindowTest : public ::testing::Test {
protected:
    void SetUp() override { openFocusedScreen(); }
    void TearDown() override { closeScreen(); }
};

TEST_F(PadWindowTest, PadsPlugInPlayAndUnplugWhileTheGameRuns) {
    auto first = std::make_unique<Pad>(gamepadDesc("first pad"));
    first->button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(settles(FIRST_FIRE, true)) << "the first pad takes the first seat";
    first->button(SDL_CONTROLLER_BUTTON_A, false);
    first->axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    EXPECT_TRUE(settles(FIRST_FIRE, false));
    EXPECT_TRUE(settles(FIRST_LEFT, true)) << "the left stick turns";
    first->axis(SDL_CONTROLLER_AXIS_LEFTX, -16383);
    EXPECT_TRUE(settles(FIRST_LEFT, false)) << "short of halfway counts for nothing";

    auto second = std::make_unique<Pad>(gamepadDesc("second pad"));
    second->button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    EXPECT_TRUE(settles(SECOND_RIGHT, true)) << "the second pad takes the second seat";
    EXPECT_EQ(controlDown(FIRST_LEFT), 0);

    // The first pad leaves; the second keeps its seat, and a new pad takes the first.
    first->button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_TRUE(settles(SPACE, true));
    first->unplug();
    EXPECT_TRUE(settles(SPACE, false)) << "an unplugged pad holds nothing";
    EXPECT_EQ(controlDown(SECOND_RIGHT), -1);
    auto third = std::make_unique<Pad>(gamepadDesc("third pad"));
    third->axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    EXPECT_TRUE(settles(FIRST_FASTER, true)) << "the freed seat goes to the next pad";
    third->button(SDL_CONTROLLER_BUTTON_BACK, true);
    third->button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_TRUE(settles(ESC, true)) << "Back and Start together are ESC";
    EXPECT_EQ(controlDown(SPACE), 0);
    second.reset();
    EXPECT_TRUE(settles(SECOND_RIGHT, false));
}

// A press and release of a pad button between two reads of its control.
TEST_F(PadWindowTest, AQuickPressOfAPadButtonIsNotLost) {
    Pad pad(gamepadDesc("tapping pad"));
    EXPECT_TRUE(settles(FIRST_FIRE, false));
    screenLock();  // the events are still pumped, the keys not read
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    ASSERT_TRUE(pad.sdlReads(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true));
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    ASSERT_TRUE(pad.sdlReads(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false));
    screenUnlock(-1, -1);
    EXPECT_EQ(controlDown(FIRST_FIRE), -1);
    EXPECT_EQ(controlDown(FIRST_FIRE), 0);
}

// While another window has the focus the pads play nothing, and what a pad
// lets go of meanwhile is up when the game's window has the focus back.
TEST_F(PadWindowTest, APadReleasedWhileTheWindowHadNoFocusIsUp) {
    SDL_Window* game = gameWindow();
    Pad pad(gamepadDesc("wandering pad"));
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(settles(FIRST_FIRE, true));
    SDL_Window* other = SDL_CreateWindow("other", 0, 0, 100, 100, SDL_WINDOW_SHOWN);
    ASSERT_NE(other, nullptr) << SDL_GetError();
    focus(other);
    EXPECT_TRUE(settles(FIRST_FIRE, false)) << "without the focus the pad plays nothing";
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    ASSERT_TRUE(pad.sdlReads(SDL_CONTROLLER_BUTTON_A, false)) << "SDL never saw the release";
    focus(game);
    SDL_DestroyWindow(other);
    for (int i = 0; i < 10; ++i) {
        sleepMs(10);
        EXPECT_EQ(controlDown(FIRST_FIRE), 0) << "read " << i << " after the focus came back";
    }
}

// The replay tool's pad tokens and the README use these names: SDL's own.
TEST(PadNamesTest, ButtonAndAxisNamesAreSdlsOwn) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
        const char* sdl = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(b));
        ASSERT_NE(sdl, nullptr) << b;
        EXPECT_EQ(padButtonName(static_cast<PadButton>(b)), sdl);
        EXPECT_EQ(padButtonNamed(sdl), static_cast<PadButton>(b));
    }
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        const char* sdl = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(a));
        ASSERT_NE(sdl, nullptr) << a;
        EXPECT_EQ(padAxisName(static_cast<PadAxis>(a)), sdl);
        EXPECT_EQ(padAxisNamed(sdl), static_cast<PadAxis>(a));
    }
}

// A joystick SDL does not know as a game controller plays once
// SDL_GAMECONTROLLERCONFIG describes it: here its button 3 is A.
TEST(PadConfigTest, SdlGameControllerConfigIsHonoured) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = "odd stick";
    // Its GUID, as SDL gives it to a joystick so described.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    const int probe = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(probe, 0) << SDL_GetError();
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(probe), guid, sizeof guid);
    SDL_JoystickDetachVirtual(probe);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    const std::string mapping = std::string(guid) + ",odd stick,a:b3,leftx:a0,lefty:a1,";
    ASSERT_EQ(setenv("SDL_GAMECONTROLLERCONFIG", mapping.c_str(), 1), 0);

    openFocusedScreen();
    {
        Pad stick(desc);
        stick.button(3, true);
        EXPECT_TRUE(settles(FIRST_FIRE, true)) << mapping;
        stick.button(3, false);
        stick.button(0, true);
        EXPECT_TRUE(settles(FIRST_FIRE, false)) << "button 0 is not A in this mapping";
    }
    closeScreen();
    unsetenv("SDL_GAMECONTROLLERCONFIG");
}

}  // namespace
