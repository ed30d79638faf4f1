/*
 * Describes the control that opens the application and builds the list of offers for a given
 * system version.
 */
#include "widget/mivane_widgets.h"

namespace tesset {

std::string OpenMivaneControl::kind() { return std::string(TESSET_APP_ID_PREFIX) + ".open"; }

ControlConfiguration OpenMivaneControl::body() const {
    return {kind(), OpenMivaneControlIntent::title, "leaf", "Open Mivane", "Opens Mivane."};
}

std::vector<MivaneWidgets::Offer> MivaneWidgets::body(const WidgetSystemVersion& system) const {
    std::vector<Offer> offers{FreeSpaceWidget().body()};
    // Versions compare by major, then minor, then patch: 25.9.9 gets no control, 26.0.0 does.
    if (system >= WidgetSystemVersion{26, 0, 0}) offers.emplace_back(OpenMivaneControl().body());
    return offers;
}

}  // namespace tesset
