// The settings window's whisper.cpp model download: a sheet with the
// download's progress and the engine's status; the model is loaded once it
// is on disk, so a finished sheet means dictation can use it at once.
#include "ui/SettingsWindow.h"
#include "ui/SettingsWindowControls.h"

#include "backends/whisper/OnDeviceWhisperClient.h"
#include "core/Threading.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace talvex {

using namespace settingsui;

namespace {
// This is the download button's caption. onDeviceDownloadTitle returns it, and it is put back on
// the button after a failed download.
const QString kDownloadTitle = QStringLiteral("Download whisper.cpp model (~550 MB)\u2026");
}

QString SettingsWindow::onDeviceDownloadTitle() { return kDownloadTitle; }

// The shared OnDeviceWhisperClient both downloads and loads the model through prewarm. Here
// onProgress drives the sheet's bar and onStatus decides when the sheet ends. No Cancel button is
// offered, and onDeviceDownloading_ alone keeps a second download from starting.
void SettingsWindow::downloadOnDeviceWhisper() {
    // This flag is cleared only in onStatus, once a status reports a failure or the model is
    // loaded.
    if (onDeviceDownloading_) return;
    Controls& c = *c_;
    onDeviceDownloading_ = true;
    c.onDeviceDownload->setEnabled(false);
    c.onDeviceDownload->setText("Downloading\u2026");
    const QString contacting = QStringLiteral("whisper.cpp: Connecting to the model repository\u2026");
    setStatus(c.onDeviceStatus, contacting, "#d35400");

    auto* sheet = new QDialog(window_.get());
    sheet->setObjectName("onDeviceWhisperSheet");
    sheet->setWindowTitle("whisper.cpp model large-v3 turbo (~550 MB)");
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(500, 120);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    auto* label = new QLabel(contacting);
    label->setObjectName("onDeviceWhisperSheetText");
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    auto* bar = new QProgressBar;
    bar->setObjectName("onDeviceWhisperProgress");
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(label);
    layout->addWidget(bar);
    // onStatus closes the sheet through onDeviceSheet_ when the download ends.
    onDeviceSheet_ = sheet;

    QPointer<QWidget> window(window_.get());
    QPointer<QLabel> text(label);
    QPointer<QProgressBar> progress(bar);
    auto onProgress = [text, progress](double fraction) {
        runOnMain([text, progress, fraction] {
            // The fraction is clamped to 0..1 before scaling. For example, 0.456 becomes 46, and
            // 0.985 becomes lround(98.5) = 99.
            const int percent = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100));
            // From 99% on, the bar switches to busy mode (range 0..0), because loading the model
            // reports no fraction.
            if (percent < 99) {
                if (progress) progress->setValue(percent);
                if (text) text->setText(QString("Downloading\u2026 %1%").arg(percent));
            } else {
                // Downloaded: the load has no measurable progress.
                if (progress) progress->setRange(0, 0);
                if (text) text->setText("whisper.cpp: Loading model\u2026 Please keep the window open\u2026");
            }
        });
    };
    // onStatus runs for every status message. Intermediate ones only update the text, and only a
    // failure or a loaded model ends the sheet.
    auto onStatus = [this, window, text](const std::string& status) {
        runOnMain([this, window, text, status] {
            if (!window) return;
            const QString shown = QString::fromStdString(status);
            if (text) text->setText(shown);
            setStatus(c_->onDeviceStatus, shown, "#d35400");
            // A failure is recognised only by "failed" or "Failed" appearing in the status text.
            const bool failed = shown.contains("failed") || shown.contains("Failed");
            const bool ready = !failed && OnDeviceWhisperClient::shared().isLoaded();
            // Statuses that are neither a failure nor a loaded model stop here, after updating the
            // two texts.
            if (!ready && !failed) return;
            onDeviceDownloading_ = false;
            if (onDeviceSheet_) onDeviceSheet_->close();
            onDeviceSheet_ = nullptr;
            QMessageBox* alert = nullptr;
            if (ready) {
                setStatus(c_->onDeviceStatus, "\u2713 Model ready \u2014 on-device, private", "#1e8449");
                c_->onDeviceDownload->setText("\u2713 Model Ready");
                // The button stays disabled after success, so the model cannot be downloaded again
                // from it.
                c_->onDeviceDownload->setEnabled(false);
                alert = new QMessageBox(QMessageBox::Information, "Model Ready",
                                        "The whisper.cpp model is downloaded and loaded. Choose whisper.cpp under "
                                        "Transcription Model to dictate with it on this computer.",
                                        QMessageBox::Ok, window_.get());
            } else {
                setStatus(c_->onDeviceStatus, "Download failed \u2014 tap to retry", "#c0392b");
                // After a failure the original caption returns and the button is enabled again, so
                // the user can retry.
                c_->onDeviceDownload->setText(kDownloadTitle);
                c_->onDeviceDownload->setEnabled(true);
                alert = new QMessageBox(QMessageBox::Critical, "Download Failed", shown, QMessageBox::Ok, window_.get());
            }
            alert->setObjectName("onDeviceWhisperAlert");
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->open();
        });
    };
    sheet->open();
    auto& client = OnDeviceWhisperClient::shared();
    // The configured model path is set before prewarm, so the download and load use that file.
    client.setModelFile(config_.offlineWhisperModelPath);
    client.prewarm(std::string(OnDeviceWhisperClient::kModelName), std::move(onProgress), std::move(onStatus));
}

}  // namespace talvex
