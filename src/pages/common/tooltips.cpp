/*
 * Builds tooltip rows and puts their texts on a page's descendants, checking each child against
 * the whole table and handing back the rows that matched nothing.
 */
#include "pages/common/tooltips.h"

#include <QVariant>
#include <QWidget>

#include "pages/common/dialogpage.h"

ControlToolTip ControlToolTip::Id(int id, const char* text)
{
    return {id, QString(), QString::fromUtf8(text)};
}

ControlToolTip ControlToolTip::Named(const char* name, const char* text)
{
    return {0, QString::fromLatin1(name), QString::fromUtf8(text)};
}

ToolTipTable ApplyToolTips(QWidget* page, const ToolTipTable& table)
{
    std::vector<bool> found(table.size(), false);
    const QList<QWidget*> children = page->findChildren<QWidget*>();
    for (QWidget* child : children) {
        const QVariant id = child->property(CONTROL_ID_PROPERTY);
        const int childId = id.isValid() ? id.toInt() : 0;
        const QString name = child->objectName();
        for (size_t i = 0; i < table.size(); ++i) {
            const ControlToolTip& row = table[i];
            // A row with a nonzero id is matched by that id alone. A child without the property
            // counts as id 0, so it can only be found by name, and a child without a name matches
            // no named row.
            const bool match = row.id != 0 ? row.id == childId : !name.isEmpty() && row.name == name;
            if (!match)
                continue;
            child->setToolTip(row.text);
            found[i] = true;
        }
    }
    ToolTipTable missing;
    for (size_t i = 0; i < table.size(); ++i) {
        if (!found[i])
            missing.push_back(table[i]);
    }
    return missing;
}
