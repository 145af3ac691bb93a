#include "platform/ui/StackView.h"

namespace vorq {

StackView::StackView(QWidget* parent)
    : QWidget(parent)
{
    // A background colour set through the palette covers the panel; child
    // widgets stay transparent over it.
    setAttribute(Qt::WA_StyledBackground);
}

} // namespace vorq
