#pragma once
// The altimeter program's main window: it interrogates one altimeter or the nodes A to
// H, cuts and parses the replies, keeps the source histories, shows the read-outs, node
// rows and chart, echoes every line in the terminal pane, logs the samples, and keeps
// its settings and placement in the registry. The logic lives in plain classes
// (RxFramer, AltHistories, TAltProcessor, TTextLogger, the record and read-out
// formats); this class wires them to the widgets, the port and the timer.
#include "app/AltHistories.h"
#include "app/AltimeterDefs.h"
#include "app/AltimeterProcessor.h"
#include "app/Readouts.h"
#include "app/ReceivePath.h"
#include "app/VeltromSettings.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class TDcComPort;
class TRegistryCtrlZ5;
class TTimerClient;
class TTextLogger;
class TTimerList;

namespace app {
class AltChart;
class ComTerminal;
class LedLabel;
}  // namespace app

class TfrmVeltrom;
// The program's one main window, reached by its dialogs.
extern TfrmVeltrom* frmVeltrom;

class TfrmVeltrom : public QMainWindow {
public:
    explicit TfrmVeltrom(QWidget* parent = nullptr);
    ~TfrmVeltrom() override;

    // Start-up (placement, parser, logger, settings, port) and shut-down (port, settings,
    // log, placement). The entry calls FormCreate after construction; FormDestroy runs
    // once, when the window closes.
    void FormCreate();
    void FormDestroy();

    // The "Settings" and "Comms" values: read from the registry and applied in their
    // order, and written back at shut-down.
    void LoadSettings();
    void SaveSettings();
    void LoadCommsSettings();
    void SaveCommsSettings();
    void ApplySettings(const app::VeltromSettings& settings);
    app::VeltromSettings CurrentSettings() const;
    void ApplyCommsSettings(const app::CommsSettings& settings);
    app::CommsSettings CurrentCommsSettings() const;

    // The running settings. They change only through the setters below, which the
    // settings loader and the options dialog call; each setter also does what follows
    // from the change (histories reset, panels and buttons, timer, check marks, port).
    TAltMode AltMode() const { return m_altMode; }
    TNodeSet Nodes() const { return m_nodes; }
    bool AutoInterrogate() const { return m_autoInterrogate; }
    uint32_t InterrogateRate() const { return m_interrogateRate; }
    TLogFormat LogFormat() const { return m_logFormat; }
    bool KPAltimeter() const { return m_kpAltimeter; }
    uint8_t CurrentNode() const { return m_currentNode; }  // set by SelectNode
    // Indexes into GatingPercents, HoldCounts and AveragingCounts.
    uint8_t Gating() const { return m_histories.Gating; }
    uint8_t Hold() const { return m_histories.Hold; }
    uint8_t Averaging() const { return m_histories.Averaging; }

    void SetAltMode(TAltMode mode);
    void SetAutoInterrogate(bool value);
    void SetInterrogateRate(uint32_t rate);
    void SetLogFormat(TLogFormat format);
    void SetNodes(TNodeSet nodes);
    void SetKPAltimeter(bool value);
    // An index outside its table is ignored. They only store the index: the next sample
    // uses it; RecalcAverages and UpdateDisplay bring the shown averages up to it.
    void SetGating(uint8_t index);
    void SetHold(uint8_t index);
    void SetAveraging(uint8_t index);
    // The parser's speed of sound; ignored before FormCreate has made the parser.
    void SetVOS(double vos);
    void RecalcAverages(TAltMode mode);
    void OpenPort();
    void ClosePort();

    // Interrogation and receive path.
    void SendCommand(const std::string& command);
    void ReadIncoming(uint32_t count);
    // The bytes read from the port: cut into lines or frames, each processed in order.
    void ReceiveBytes(std::string_view bytes);
    void ProcessRxBuffer();
    void ProcessLine(const std::string& line);
    std::string FormatProcessedLine(const TAltHistory& history, const std::string& nodeName) const;
    std::string BuildLogHeader() const;

    // Read-outs, node rows, chart and status line.
    static std::string FormatAltitude(double value);
    void ShowFreeRunValues(bool valid);
    void ShowZValues(bool valid);
    void ShowNodeValues(int node, bool valid);
    // Marks the mode's read-outs for the next display frame (at most 25 a second).
    void UpdateDisplay(TAltMode mode);
    void ClearOtherDisplays(TAltMode mode);
    void ClearNodeValues();
    void UpdateNodeRows(TNodeSet nodes);
    void HighlightNode(int node);
    void SelectNode(int node);
    void UpdateChart(TAltMode mode);
    void PlotHistory(const TAltHistory& history);
    void ShowStatus(const std::string& text);

    // Handlers of buttons, timer, port and menus. Each catches what it raises and hands
    // it to the program's error reporter.
    void btnInterrogateASCIIClick(int tag);
    void btnInterrogateZClick();
    void lbASCIIClick(int tag);
    void TimerClientTimer();
    void DcComPort1RxChar(uint32_t inQue);
    void DcComPort1RxFlag(uint32_t inQue);
    void DcComPort1Tmo();
    void mnuFileExitClick();
    void mnuSettingsPortClick();
    void mnuSettingsOptionsClick();
    void mnuLogFormatClick(int tag);
    void mnuLogSetupClick();
    void mnuLogRecordClick();
    void mnuHelpAboutClick();
    void mnuHelpSysInfoClick();
    // Check mark of "Record" and the menus disabled during a log, from the logger's state.
    void UpdateLogMenus();

    // The source histories, changed only by the receive path and the setters.
    const TAltHistory& FreeRunHistory() const { return m_histories.FreeRunHistory; }
    const TAltHistory& ZHistory() const { return m_histories.ZHistory; }
    const std::array<TAltHistory, 8>& NodeHistory() const { return m_histories.NodeHistory; }
    // The parser and the logger, made by FormCreate and freed by FormDestroy (null
    // before and after). The logger keeps its own settings.
    const TAltProcessor* Processor() const { return m_processor.get(); }
    TTextLogger* Logger() const { return m_logger; }
    // RxBuffer (the bytes not yet cut) and RxLine (the line or frame cut last).
    const auto& Rx() const { return m_rx; }

    TDcComPort* DcComPort1 = nullptr;
    TRegistryCtrlZ5* RegCtrlZ5 = nullptr;
    TTimerList* TimerList = nullptr;
    TTimerClient* TimerClient = nullptr;

    // Widgets, under the names the window's handlers and tests find them by. Other code
    // reads them; what they show follows the window's state and is set by the window.
    QFrame* panDisplay = nullptr;
    QFrame* panNodeFreeRun = nullptr;
    QFrame* panNodeZ = nullptr;
    QFrame* panNodeASCII = nullptr;
    app::LedLabel* stAltFR = nullptr;
    app::LedLabel* stAltAvgFR = nullptr;
    app::LedLabel* stAltZ = nullptr;
    app::LedLabel* stAltAvgZ = nullptr;
    QPushButton* btnInterrogateZ = nullptr;
    std::array<QFrame*, 8> panRows{};          // panA .. panH
    std::array<QLabel*, 8> stLab{};            // stLabA .. stLabH
    std::array<QLabel*, 8> stAlt{};            // stAltA .. stAltH
    std::array<QLabel*, 8> stAltAvg{};         // stAltAvgA .. stAltAvgH
    std::array<QPushButton*, 8> btnInterrogate{};  // btnInterrogateA .. H
    app::ComTerminal* ComTerminal = nullptr;
    app::AltChart* chartAlt = nullptr;
    QLabel* lbNow = nullptr;
    QLabel* lbCOM = nullptr;
    QLabel* lbText = nullptr;
    QAction* mnuFileExit = nullptr;
    QAction* mnuSettingsPort = nullptr;
    QAction* mnuSettingsOptions = nullptr;
    QMenu* mnuLogFormat = nullptr;
    QAction* mnuLogFormatRaw = nullptr;
    QAction* mnuLogFormatProcessed = nullptr;
    QAction* mnuLogSetup = nullptr;
    QAction* mnuLogRecord = nullptr;
    QAction* mnuHelpAbout = nullptr;
    QAction* mnuHelpSysInfo = nullptr;

    static const char* const ModeTitles[kLastAltMode + 1];

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWidgets();
    void BuildMenus();
    void StoreSample(TAltHistory& history, const std::string& nodeName, double alt);
    QFrame* BuildReadoutPanel(const char* name, app::LedLabel*& current, app::LedLabel*& average);
    void BuildNodeRow(int node, QWidget* parent);
    void ApplySkin();
    void UpdateClock();
    void RefreshDisplay();
    // The display panel as tall as the mode's panel needs (at least its standard
    // height), and the window's minimum size from it, so that every control shows.
    void UpdateMinimumSize();
    // Runs a handler; what it raises goes to the error reporter.
    void Guarded(const std::function<void()>& handler);

    TAltMode m_altMode = amFreeRunning;
    TNodeSet m_nodes = 0;
    bool m_autoInterrogate = false;
    uint32_t m_interrogateRate = 200;
    TLogFormat m_logFormat = lfRaw;
    bool m_kpAltimeter = false;
    uint8_t m_currentNode = 0;
    app::AltHistories m_histories;  // with Gating, Hold and Averaging
    std::unique_ptr<TAltProcessor> m_processor;
    TTextLogger* m_logger = nullptr;  // a child of the window
    app::RxFramer m_rx;

    app::StatusCountdown m_status;
    QTimer* m_clock = nullptr;
    bool m_frameQueued = false;
    QElapsedTimer m_lastFrame;  // since the last refresh of the read-outs
    unsigned m_dirtyModes = 0;
    std::string m_pendingStatus;
    bool m_created = false;
    bool m_destroyed = false;
};
