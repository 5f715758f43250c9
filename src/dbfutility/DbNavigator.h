#pragma once
#include <QWidget>
#include <array>

class QToolButton;

namespace dbfutility {

class TableDataSet;

// The record navigator: fourteen 25 by 25 pixel buttons in a row (first, prior page, prior, next, next page,
// last, insert, delete, edit, post, cancel, refresh, save bookmark, restore bookmark), each with its hint,
// enabled by the state of the data set it is bound to (all disabled while no table is open). Holding a
// moving button repeats it after 500 ms and then every 100 ms. A click is reported with clicked(); the
// window carries it out, since it involves the grid and the message boxes.
class DbNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button {
        First,
        PriorPage,
        Prior,
        Next,
        NextPage,
        Last,
        Insert,
        Delete,
        Edit,
        Post,
        Cancel,
        Refresh,
        SaveBookmark,
        RestoreBookmark,
    };
    static constexpr int ButtonCount = 14;
    static constexpr int ButtonSize = 25;
    static constexpr int PageSize = 10;

    explicit DbNavigator(QWidget* parent = nullptr);

    void setDataSet(TableDataSet* dataSet);
    QToolButton* button(Button b) const { return buttons_[static_cast<std::size_t>(b)]; }
    void updateButtons();

signals:
    void clicked(dbfutility::DbNavigator::Button button);

private:
    std::array<QToolButton*, ButtonCount> buttons_{};
    TableDataSet* dataSet_ = nullptr;
};

} // namespace dbfutility
