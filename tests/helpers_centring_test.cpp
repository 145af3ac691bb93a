/*
 * Checks centerVerticalText on TextView in two ways. A parameter table drives the offset rule
 * through a view whose fitted height is fixed. Tests on a shown window compare the result with
 * where Qt really lays out and paints the text. Together they require four things: the vertical
 * content offset becomes minus half the free height, but never above -1; the x offset is kept; the
 * alignment becomes AlignHCenter; and centring is done once, at the view's own width, even before
 * the view was ever laid out.
 */
#include "platform/ui/TextView.h"
#include "utils/Utils.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace vorq {
namespace {

// A text view whose text needs a fixed height, whatever it holds.
class FixedFitTextView : public TextView {
public:
    // Lets a table row set the text's fitted height directly, so the expected offsets do not hang
    // on fonts; they follow from this height alone, which shows centerVerticalText measures
    // through sizeThatFits.
    explicit FixedFitTextView(double fittedHeight) : m_fittedHeight(fittedHeight) {}
    QSizeF sizeThatFits(const QSizeF& size) const override { return {size.width(), m_fittedHeight}; }

private:
    double m_fittedHeight;
};

// One row: a view viewHeight px high whose text fits in fittedHeight px, and the y offset expected
// after centring.
struct CentringCase {
    const char* name;
    int viewHeight;
    double fittedHeight;
    double expectedY;
};

void PrintTo(const CentringCase& c, std::ostream* os) { *os << c.name; }

class CentreVertically : public ::testing::TestWithParam<CentringCase> {};

TEST_P(CentreVertically, SetsTheOffsetToMinusHalfTheFreeHeightButNeverAboveMinusOne)
{
    const CentringCase c = GetParam();
    FixedFitTextView view(c.fittedHeight);
    view.resize(300, c.viewHeight);
    view.setText("Centralize o rosto");
    // A non-zero starting offset shows that y is replaced while x, 7, is left as it was.
    view.setContentOffset(QPointF(7, 30));

    centerVerticalText(view);

    EXPECT_DOUBLE_EQ(view.contentOffset().y(), c.expectedY);
    EXPECT_DOUBLE_EQ(view.contentOffset().x(), 7) << "x of the offset is kept";
    EXPECT_EQ(view.textAlignment(), Qt::AlignHCenter);
}

// Free height is viewHeight minus fittedHeight and the offset is minus half of it, capped at -1:
// 200-50 gives -75 and 200-197 gives -1.5, while 200-199 would give -0.5 and becomes -1, as do
// zero and negative free heights; empty text frees all 200 px, so -100.
INSTANTIATE_TEST_SUITE_P(
    Table, CentreVertically,
    ::testing::Values(CentringCase{"text_shorter_than_view", 200, 50, -75},
                      CentringCase{"text_as_high_as_view", 200, 200, -1},
                      CentringCase{"text_higher_than_view", 200, 300, -1},
                      CentringCase{"free_height_just_over_two", 200, 197, -1.5},
                      CentringCase{"free_height_below_two", 200, 199, -1},
                      CentringCase{"empty_text", 200, 0, -100}),
    [](const ::testing::TestParamInfo<CentringCase>& info) { return std::string(info.param.name); });

// The first line's top, in the view's coordinates, as Qt really laid it out.
int firstLineTop(TextView& view)
{
    // The cursor rectangle at the document's start is in viewport coordinates; mapping it into the
    // view gives the top as drawn inside the view.
    QTextCursor start(view.document());
    return view.viewport()->mapTo(&view, view.cursorRect(start).topLeft()).y();
}

// The first and last rows of the grabbed view that hold any dark ink.
std::pair<int, int> inkedRows(QWidget& view)
{
    // Converted to RGB32 so each scanline can be read as QRgb; a row counts as inked once any
    // pixel's grey is below 128, and that row's scan stops there. Both rows stay -1 when nothing
    // dark is drawn.
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int first = -1, last = -1;
    for (int y = 0; y < shot.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if (qGray(row[x]) < 128) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

class ShownTextView : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(320, 240);
        view = new TextView(&window);
        view->setGeometry(10, 20, 300, 200);
        QFont font = view->font();
        font.setPixelSize(16);
        view->setFont(font);
        // White background and black text let inkedRows tell glyph pixels from the background.
        view->setStyleSheet("background: white; color: black;");
        window.show();
        // Layout and grab need a really exposed window; otherwise the measurements describe a view
        // never drawn.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    TextView* view = nullptr;
};

TEST_F(ShownTextView, PutsTheTextsTopHalfTheFreeHeightBelowTheViewsTop)
{
    view->setText("Vire o rosto para a direita");
    const double textHeight = view->document()->size().height();
    ASSERT_GT(textHeight, 10);
    ASSERT_LT(textHeight, 100) << "one line at 16 px, wrapped at 300 px";

    centerVerticalText(*view);
    QApplication::processEvents();

    // The view's 200 px minus the document's height is the free height, and the text's top belongs
    // half of it below the view's top.
    const double expectedTop = (200 - textHeight) / 2;
    EXPECT_DOUBLE_EQ(view->contentOffset().y(), -expectedTop);
    EXPECT_NEAR(firstLineTop(*view), expectedTop, 0.5);

    const auto [firstInk, lastInk] = inkedRows(*view);
    ASSERT_GE(firstInk, 0) << "the text is drawn";
    // The painted ink must lie within the text's box at that top, so the offset moved what is
    // drawn, not just the stored value.
    EXPECT_GE(firstInk, int(expectedTop));
    EXPECT_LE(lastInk, int(expectedTop + textHeight));

    // Centred across too: the line starts about as far from the left as it ends on the right.
    const QTextLine line = view->document()->firstBlock().layout()->lineAt(0);
    EXPECT_NEAR(line.cursorToX(0), (300 - line.naturalTextWidth()) / 2, 1.0);
}

TEST_F(ShownTextView, LeavesOnePointAboveATextTallerThanTheView)
{
    // Thirty repetitions wrap far past 200 px, so the free height is negative and the -1 cap
    // applies.
    QString longText;
    for (int i = 0; i < 30; ++i)
        longText += "Mantenha o rosto dentro do oval. ";
    view->setText(longText);

    centerVerticalText(*view);
    QApplication::processEvents();

    EXPECT_DOUBLE_EQ(view->contentOffset().y(), -1);
    EXPECT_EQ(firstLineTop(*view), 1);
}

TEST_F(ShownTextView, ActsOnceAndDoesNotFollowLaterText)
{
    view->setText("Olhe para frente");
    centerVerticalText(*view);
    const QPointF centred = view->contentOffset();
    const int top = firstLineTop(*view);

    // Three lines change the text's height; neither the offset nor the first line's top may
    // follow.
    view->setText("Olhe para frente\nOlhe para frente\nOlhe para frente");
    QApplication::processEvents();

    EXPECT_EQ(view->contentOffset(), centred);
    EXPECT_EQ(firstLineTop(*view), top);
    const QTextLine line = view->document()->firstBlock().layout()->lineAt(0);
    EXPECT_NEAR(line.cursorToX(0), (300 - line.naturalTextWidth()) / 2, 1.0)
        << "new text keeps the centred alignment";
}

TEST_F(ShownTextView, MeasuresTheTextAtTheViewsWidthBeforeItWasEverLaidOut)
{
    // Never shown, only resized to the shown view's 300x200 and given its font, so its offset must
    // equal the one measured on the laid-out view.
    TextView hidden;
    hidden.setFont(view->font());
    hidden.resize(300, 200);
    hidden.setText("Vire o rosto para a esquerda");

    centerVerticalText(hidden);
    view->setText("Vire o rosto para a esquerda");
    centerVerticalText(*view);

    EXPECT_DOUBLE_EQ(hidden.contentOffset().y(), view->contentOffset().y());
}

} // namespace
} // namespace vorq
