#pragma once
// One step of the page flow as the container drives it. A step owns its page
// boxes and registers them with PageHost::add_page in its constructor; the
// container calls these two hooks in page order.
class SetupStep {
public:
    virtual ~SetupStep() = default;
    // The pages built while the container is constructed (in English).
    virtual void build_start_pages() {}
    // The pages rebuilt after a language choice, in the step's own order. A
    // failure passes to the caller and stops the pages after it.
    virtual void rebuild_for_language() {}
};
