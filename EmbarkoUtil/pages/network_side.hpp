#pragma once
// What the other steps ask of the network step (pages "internet_connect" and
// "lang_install"): the container, the keyboard step's Next and the language
// change call these, and nothing else of it.
#include <functional>
#include <string>

#include "pages/setup_step.hpp"

class NetworkSide : public SetupStep {
public:
    // Once, from the container's construction, only when D-Bus is available.
    // Reports its own failures.
    virtual void init_network_manager() = 0;
    // Tests whether the machine is online on a worker and returns at once;
    // `on_answer` runs on the main loop with the answer, only while this
    // step lives. False when the worker could not start (a thread limit):
    // `on_answer` then never runs, and the caller may ask again.
    virtual bool test_connectivity(std::function<void(bool online)> on_answer) = 0;
    // Fills "internet_connect" and stores `next_page` as internet_next_page.
    virtual void build_internet_connect_page(const std::string& next_page = "kbd") = 0;
    // Fills "lang_install" for the chosen language; starts nothing.
    virtual void build_language_install_page() = 0;
    // Starts installing the chosen language's pack on a detached worker. The
    // worker's result reaches the page only while the page lives.
    virtual void install_language_pack() = 0;
};
