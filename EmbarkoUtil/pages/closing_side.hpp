#pragma once
// What the other steps ask of the closing step (privacy to welcome): the
// network page's Skip rebuilds the privacy page before showing it.
#include "pages/setup_step.hpp"

class ClosingSide : public SetupStep {
public:
    virtual void build_privacy_page() = 0;
};
