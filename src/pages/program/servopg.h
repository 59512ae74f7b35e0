#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "link/registers.h"
#include "pages/common/dialogpage.h"
#include "pages/common/prompter.h"
#include "pages/common/servopage.h"
#include "base/valuecalc.h"
#include "settings/settingcatalog.h"

class CConfigJournal;
class CServoSession;
class QButtonGroup;
class QGroupBox;

// Control ids of the PROGRAM page.
namespace pg {
constexpr int IDC_FAIL_SAFE = 1042;
constexpr int IDC_DIRECTION = 1043;
constexpr int IDC_SAVE = 1070;
constexpr int IDC_OPEN = 1067;
constexpr int IDC_RESET = 1068;
constexpr int IDC_SPEED_LABEL = 1077;
constexpr int IDC_SPEED_ENABLE = 1052;
constexpr int IDC_SPEED = 1044;
constexpr int IDC_MIN_V = 1125;
constexpr int IDC_SET_SPEED = 1086;
constexpr int IDC_TORQUE_LABEL = 1078;
constexpr int IDC_TORQUE = 1045;
constexpr int IDC_PUNCH = 1008;
constexpr int IDC_SET_TORQUE = 1087;
constexpr int IDC_MAX_ANGLE_LABEL = 1079;
constexpr int IDC_MAX_ANGLE = 1046;
constexpr int IDC_MIN_ANGLE_LABEL = 1081;
constexpr int IDC_MIN_ANGLE = 1047;
constexpr int IDC_CENTRE_ANGLE_LABEL = 1080;
constexpr int IDC_CENTRE_ANGLE = 1048;
constexpr int IDC_FAIL_SAFE_ANGLE_LABEL = 1082;
constexpr int IDC_FAIL_SAFE_ANGLE = 1049;
constexpr int IDC_PA = 1096;
constexpr int IDC_SET_ANGLES = 1088;
constexpr int IDC_MIN_PULSE_LABEL = 1083;
constexpr int IDC_MIN_PULSE = 1076;
constexpr int IDC_MAX_PULSE_LABEL = 1084;
constexpr int IDC_MAX_PULSE = 1075;
constexpr int IDC_CENTRE_PULSE_LABEL = 1085;
constexpr int IDC_CENTRE_PULSE = 1074;
constexpr int IDC_SET_PULSE = 1089;
constexpr int IDC_P_HOLD = 1091;
constexpr int IDC_P_RUN = 1092;
constexpr int IDC_RANGE = 1095;
constexpr int IDC_ACC = 1093;
constexpr int IDC_DCC = 1094;
constexpr int IDC_SET_STRETCH = 1090;
constexpr int IDC_DEAD_BAND_1 = 1053; // ..1057
constexpr int IDC_RESOLUTION_1 = 1058; // ..1062
constexpr int IDC_PICTURE = 1041;
constexpr int IDC_INSTRUCTIONS = 1031;
constexpr int IDC_OVERLOAD_ENABLE = 1118;
constexpr int IDC_OVERLOAD_T = 1119;
constexpr int IDC_SET_OVERLOAD = 1120;
constexpr int IDC_READ = 1071;
constexpr int IDC_WRITE = 1069;
} // namespace pg

// The PROGRAM page: shows the servo's configuration area, lets the user edit
// it within fixed limits, writes groups or the whole writable range back,
// and keeps it in 50-byte parameter files.
//
// The page's image m_config is what is sent and received, byte for byte.
// Setters store a value into the image through the settings catalogue
// (src/settings: the end-point, pulse and PA clamps, register pairs) and
// bring its controls up to date with the catalogue's texts; the SET buttons
// and WRITE send the catalogue's group writes after its questions. Handlers
// run only on user actions (clicked, textEdited, actionTriggered), never on
// a refresh.
class ServoPG : public CDialogPage, public CServoPage {
    Q_OBJECT
public:
    ServoPG(QWidget* parent, CServoSession* session);
    ~ServoPG() override;

    // CServoPage: the servo under bus control with torque off. On a tab
    // change or a reconnect, the session's bus entry with torque off; from
    // the chooser, with torque on, then torque off as its own write. A
    // failure shows "Not Find Servo!" (no answer to the ping) or "Write
    // Servo Fail" (a write), except on a reconnect. Reads nothing: READ
    // does. Nothing runs on the line to stop when the page is left.
    bool Activate(ActivationReason reason) override;
    void Deactivate() override {}
    QString LineText() const override { return QStringLiteral("bus control, torque off"); }
    QWidget* Widget() override { return this; }

    // Image and page values.
    CServoSession* m_session;
    RegisterImage m_config = {};
    int16_t m_nPA = DEFAULT_PA;

    void LoadDefaults();
    void ShowAll();
    // The Instructions box's text, with "\r\n" line ends.
    QString LogText() const;
    void SetPA(int16_t counts, int refresh);

    // Register access on the image.
    int16_t Reg16(uint8_t address) const { return GetReg16(m_config.data(), address); }
    uint8_t Reg8(uint8_t address) const { return m_config[address]; }

    // OPEN: loads a parameter file chosen through the file dialog.
    void OnOpen();
    // The notes of a SAVE and an OPEN that went through; `bytes`: how many
    // the file had, up to 50.
    static QString SavedText(const QString& path);
    static QString OpenedText(const QString& path, int bytes);

    // Beyond the page's own controls.
    //
    // What the page reads and writes is reported to `journal` (may be null:
    // nothing is reported), which knows the servo's configuration from it
    // and keeps the history. The page marks each group whose shown settings
    // differ from what the servo is known to hold.
    void SetJournal(CConfigJournal* journal);
    CConfigJournal* Journal() const { return m_journal; }
    // Puts a configuration (registers from 0x00, 50 bytes) on the page, as
    // an import of settings or a history entry: nothing is written, and the
    // page holds unsaved changes unless it now equals what the servo is
    // known to hold (or what it last held with nothing to lose).
    void LoadImage(const uint8_t* image);
    // Settings on the page that were neither written to the servo nor saved
    // to a file (nor came from one, from the servo or from the defaults).
    bool HasUnwrittenChanges() const;
    // The page now holds nothing that would be lost: a file's (OPEN, SAVE,
    // an export), the servo's or the defaults' values.
    void MarkClean();
    // The groups marked as differing from the servo, and why ("Max 80.0%,
    // servo 75.0%"; one line per setting).
    bool GroupMarked(SettingGroup group) const;
    QString GroupDifferences(SettingGroup group) const;
    // Brings the marks up to date with the page and the journal.
    void UpdateMarks();

signals:
    // The page's image may have changed (the user's edit, READ, OPEN, RESET,
    // a write): for windows that show it beside other configurations.
    void ConfigShown();
    // What SAVE and OPEN did, with which file, for the status bar: the
    // file saved or opened, or why SAVE failed ("Cannot save file "<path>":
    // <reason>."; the message box says only "Cannot save file").
    void Note(const QString& text);

public:
protected:
    void Collect() override;
    void Refresh() override;

private:
    // Bound fields.
    int m_nDeadBandIdx = 0;
    int m_nResolutionIdx = 0;
    int m_bSpeedEnable = 0;
    int m_bOverloadEnable = 0;
    QString m_strPHold, m_strPRun, m_strAcc, m_strDcc, m_strPA, m_strPunch, m_strOverloadT, m_strRange, m_strMinV;

    // How the file dialogs of SAVE and OPEN are set up. Each SAVE and OPEN
    // uses a file object of its own.
    CFileDialogSetup m_pSaveDlg;
    CFileDialogSetup m_pOpenDlg;

    CValueCalc m_calc;

    // mode 1 empties the box; mode 0 appends "\r\n" + text.
    void AppendLog(const QString& text, int mode);

    // Setters.
    void SetFailSafe(uint8_t v);
    void SetDirection(uint8_t v);
    void SetSpeed(int16_t speed, uint8_t enable);
    void SetTorque(int16_t torque, int16_t punch, int refresh);
    void SetMaxAngle(int16_t v);
    void SetMinAngle(int16_t v);
    void SetCentreAngle(int16_t v);
    void SetFailSafeAngle(int16_t v);
    void SetMinPulse(int16_t v);
    void SetMaxPulse(int16_t v);
    void SetCentrePulse(int16_t v);
    void SetDeadBand(uint8_t v);
    void SetResolution(uint8_t v);
    void SetAcc(uint8_t v, int refresh);
    void SetDcc(uint8_t v, int refresh);
    void SetPHold(uint8_t v, int refresh);
    void SetPRun(uint8_t v, int refresh);
    void SetRange(uint8_t v, int refresh);
    void SetMinV(uint8_t v, int refresh);
    void SetOverload(uint8_t time, uint8_t flags, int refresh);

    // What the page shows for a setting's value in the image (the
    // catalogue's ShownText), and its label text: the setting's label, ":"
    // and that ("Max:75.0%", "Min:900").
    QString Shown(SettingId id) const;
    QString LabelText(SettingId id) const;

    // Handlers: READ, RESET, track bars.
    void OnRead();
    void OnReset();
    void OnHScroll(int id);

    // Setting groups.
    void OnFailSafeClicked();
    void OnDirectionClicked();
    void OnDeadBandClicked();
    void OnResolutionClicked();
    void OnSpeedEnableClicked();
    void OnSetSpeed();
    void OnSetTorque();
    void OnSetAngles();
    void OnSetPulse();
    void OnSetStretch();
    void OnOverloadEnableClicked();
    void OnSetOverload();

    // Write all.
    void OnWriteAll();

    // Parameter files.
    void OnSave();

    // Numeric entry limits.
    int EnteredNumber(QString ServoPG::*text, int limit, int& corrected);
    void OnEnChangePunch();
    void OnEnChangePHold();
    void OnEnChangePRun();
    void OnEnChangeAcc();
    void OnEnChangeDcc();
    void OnEnChangeRange();
    void OnEnChangePA();
    void OnEnChangeOverloadT();
    void OnEnChangeMinV();

    void BuildTemplate();
    void ConnectHandlers();
    void OnInitDialog();

    // Writes each register (or range) of the list from the image, in order;
    // on the first failure shows "Write Servo Fail!" and returns false. The
    // writes that went through are reported to the journal as one action
    // named `source` ("WRITE", "SET Speed", "Fail Safe"...).
    bool WriteRegisters(const std::vector<RegWrite>& writes, const QString& source);
    // A group's writes (its SET, or its button or radio click).
    bool WriteGroup(SettingGroup group);
    // Asks the questions in order; false at the first No.
    bool Confirm(const std::vector<WriteQuestion>& questions);

    // Shows an angle's or pulse's image value in its label and track bar.
    void ShowTrack(SettingId id, int labelId, int trackId);
    // Puts a text field into its box after a correction, caret at the end.
    void RefreshWithCaret(int editId);

    CConfigJournal* m_journal = nullptr;
    // The configuration bytes as they were when the page last held nothing
    // to lose; a write that went through moves its bytes along.
    RegisterImage m_clean = {};
    QGroupBox* m_groupBoxes[SETTING_GROUP_COUNT] = {};

    QButtonGroup* m_deadBandGroup = nullptr;
    QButtonGroup* m_resolutionGroup = nullptr;
};
