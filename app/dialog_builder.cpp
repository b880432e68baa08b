/*
 * Builds a dialog's widgets from a table of control specs. BuildDialog sets the font, measures
 * dialog units from it, then maps each spec's rectangle to pixels and creates one child widget per
 * spec. The id is stored on the widget as a dynamic property, and FindControl later searches the
 * direct children for it, so other code can reach a control by number. The same walk collects the
 * radio groups and the tab chain, so reordering the specs changes both.
 */
#include "app/dialog_builder.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>

#include <map>
#include <vector>

#include "app/multi_line_edit.h"
#include "app/resource_ids.h"
#include "app/resources.h"

namespace lumisign::app {

namespace {

constexpr char kIdProperty[] = "controlId";
// The fallback that the install script provides.
constexpr char kPreferredCjkFamily[] = "WenQuanYi Micro Hei";
// An icon static shows its icon at the system icon size.
constexpr int kIconSize = 32;

// a * b / c, rounded half away from zero, for the non-negative values of templates.
int MulDiv(int a, int b, int c) {
    // Adding c before dividing by 2c rounds to nearest: 50 * 7 / 4 is 87.5, and (700 + 4) / 8
    // gives 88. The 2LL makes the products 64 bits wide, so they cannot overflow an int.
    return static_cast<int>((2LL * a * b + c) / (2LL * c));
}

QWidget* CreatePicture(const ControlSpec& spec, QWidget* parent, const QRect& rect) {
    auto* label = new QLabel(parent);
    QPixmap pixmap = spec.kind == ControlKind::IconStatic
                         ? LoadIconResource(spec.resource).pixmap(kIconSize, kIconSize)
                         : LoadBitmapResource(spec.resource);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The frame takes room on both sides, so a bordered picture grows by twice the frame width and
    // the pixmap is not clipped.
    int frame = 0;
    if (spec.style & kBorder) {
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setLineWidth(1);
        frame = 2 * label->frameWidth();
    }
    // A picture static takes the size of its picture, not the template's.
    const QSize size = pixmap.isNull() ? rect.size() : pixmap.size() + QSize(frame, frame);
    label->setGeometry(QRect(rect.topLeft(), size));
    return label;
}

// Each ControlKind needs a case here: widget starts as null and is dereferenced after the switch.
// The parent owns the widget that is returned.
QWidget* CreateControl(const ControlSpec& spec, QWidget* parent, const QRect& rect) {
    const QString text = QString::fromUtf8(spec.text);
    QWidget* widget = nullptr;
    switch (spec.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(text, parent);
            // Enter is routed by the dialog, never by a button of its own accord.
            button->setAutoDefault(false);
            button->setDefault(spec.kind == ControlKind::DefPushButton);
            widget = button;
            break;
        }
        case ControlKind::GroupBox: {
            auto* box = new QGroupBox(text, parent);
            box->setAlignment(spec.style & kCenterTitle ? Qt::AlignHCenter : Qt::AlignLeft);
            // A group box only frames its neighbours: clicks pass through to them.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget = box;
            break;
        }
        case ControlKind::AutoRadioButton:
            widget = new QRadioButton(text, parent);
            break;
        case ControlKind::Static: {
            auto* label = new QLabel(text, parent);
            // Plain text keeps Qt from guessing that a caption with markup characters is rich
            // text.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(!(spec.style & kNoWordWrap));
            widget = label;
            break;
        }
        case ControlKind::IconStatic:
        case ControlKind::BitmapStatic:
            // Returns at once because CreatePicture has set its own geometry, which the
            // setGeometry below would overwrite with the template's size.
            return CreatePicture(spec, parent, rect);
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, parent);
            edit->setFrame(spec.style & kBorder);
            widget = edit;
            break;
        }
        case ControlKind::MultiLineEdit: {
            auto* edit = new MultiLineEdit(parent);
            edit->setPlainText(text);
            if (!(spec.style & (kBorder | kStaticEdge))) {
                edit->setFrameStyle(QFrame::NoFrame);
            }
            widget = edit;
            break;
        }
    }
    widget->setGeometry(rect);
    return widget;
}

Qt::FocusPolicy FocusPolicyFor(const ControlSpec& spec) {
    switch (spec.kind) {
        case ControlKind::GroupBox:
        case ControlKind::Static:
        case ControlKind::IconStatic:
        case ControlKind::BitmapStatic:
            return Qt::NoFocus;
        default:
            // Controls without a tab stop still take the focus when clicked.
            return spec.style & kTabStop ? Qt::StrongFocus : Qt::ClickFocus;
    }
}

}  // namespace

// A listed SimSun also counts as having the wanted face, and the name set is still the wanted one.
// Otherwise the preferred family wins over the first Simplified Chinese one; with neither, no
// family is set and Qt's default font stays.
QFont DialogFont(const char* face, int points) {
    const QString wanted = QString::fromUtf8(face);
    const QFontDatabase fonts;
    QString family;
    if (fonts.families().contains(wanted) || fonts.families().contains(QStringLiteral("SimSun"))) {
        family = wanted;
    } else {
        const QStringList cjk = fonts.families(QFontDatabase::SimplifiedChinese);
        if (cjk.contains(QLatin1String(kPreferredCjkFamily))) {
            family = QLatin1String(kPreferredCjkFamily);
        } else if (!cjk.isEmpty()) {
            family = cjk.first();
        }
    }
    QFont font;
    if (!family.isEmpty()) {
        font.setFamily(family);
    }
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

// The 52 letters divided by 26 give twice the average width, so adding 1 and halving rounds it:
// 390 pixels give 15, then 16 / 2 = 8, for a true average of 7.5.
DialogUnits MeasureDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogUnits{(width / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const DialogUnits& units, int x, int y, int cx, int cy) {
    return QRect(MulDiv(x, units.baseX, 4), MulDiv(y, units.baseY, 8), MulDiv(cx, units.baseX, 4),
                 MulDiv(cy, units.baseY, 8));
}

void BuildDialog(QWidget* dialog, const DialogTemplate& tmpl) {
    dialog->setWindowTitle(QString::fromUtf8(tmpl.caption));
    // The font has to be set before the units are measured, since each rectangle below is scaled
    // by them.
    dialog->setFont(DialogFont(tmpl.fontFace, tmpl.fontPoints));
    const DialogUnits units = MeasureDialogUnits(dialog->font());
    dialog->setFixedSize(MapDialogRect(units, 0, 0, tmpl.cx, tmpl.cy).size());

    std::map<int, QButtonGroup*> radioGroups;  // by template group
    int group = 0;
    std::vector<QWidget*> focusChain;
    for (const ControlSpec& spec : tmpl.controls) {
        // The counter goes up before the control is placed, so a flagged radio button belongs to
        // the group it opens. Controls ahead of the first flag are in group 0.
        if (spec.style & kGroup) {
            ++group;
        }
        QWidget* widget =
            CreateControl(spec, dialog, MapDialogRect(units, spec.x, spec.y, spec.cx, spec.cy));
        widget->setProperty(kIdProperty, spec.id);
        if (spec.id != IDC_STATIC) {
            widget->setObjectName(QString::number(spec.id));
        }
        widget->setFocusPolicy(FocusPolicyFor(spec));
        if (widget->focusPolicy() != Qt::NoFocus) {
            focusChain.push_back(widget);
        }
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // A new map entry starts as null, so the button group is created only when a template
            // group meets its first radio button. The dialog owns it.
            QButtonGroup*& buttons = radioGroups[group];
            if (buttons == nullptr) {
                buttons = new QButtonGroup(dialog);
            }
            // Exclusion is left to the button group alone; Qt's auto-exclusion works across
            // sibling buttons and knows nothing of template groups.
            radio->setAutoExclusive(false);
            buttons->addButton(radio);
        }
        // Hidden and disabled controls have already joined their radio group and the focus chain,
        // so enabling one later needs no further set-up.
        widget->setEnabled(!(spec.style & kDisabled));
        widget->setVisible(!(spec.style & kHidden));
    }
    // Links each focusable widget to the one before it; starting at 1 makes an empty or
    // single-entry chain a no-op.
    for (std::size_t i = 1; i < focusChain.size(); ++i) {
        QWidget::setTabOrder(focusChain[i - 1], focusChain[i]);
    }
}

int ControlId(const QWidget* widget) {
    const QVariant id = widget->property(kIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

// Only direct children are searched, which leaves out the inner widgets of composite controls such
// as a multi-line edit. IDC_STATIC is shared by many controls, so it cannot pick out a particular
// one.
QWidget* FindControl(const QWidget* dialog, int id) {
    const auto children = dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (ControlId(child) == id) {
            return child;
        }
    }
    return nullptr;
}

}  // namespace lumisign::app
