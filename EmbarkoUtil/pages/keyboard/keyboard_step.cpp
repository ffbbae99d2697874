/*
 * Keeps both references and registers page "kbd" before its lists are built.
 */
#include "pages/keyboard/keyboard_step.hpp"

KeyboardStep::KeyboardStep(PageHost& host, NetworkSide& network) : host_(host), network_(network) {
    host.add_page("kbd", page_kbd);
}
