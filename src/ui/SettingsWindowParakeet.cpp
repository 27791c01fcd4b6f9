// The settings window's Parakeet download: a sheet with the downloader's
// progress and a Cancel button; a finished download fills the two Parakeet
// path fields and applies them.
#include "ui/SettingsWindow.h"
#include "ui/SettingsWindowControls.h"

#include "backends/parakeet/ParakeetInstaller.h"
#include "core/Threading.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace talvex {

// If a download is already running, a second call only brings its sheet to the front. Otherwise it
// builds a window-modal sheet and creates a shared downloader held in downloader_. It then
// attaches progress and completion callbacks, which hand their work to the main thread through
// runOnMain. Finally it starts the download.
void SettingsWindow::downloadParakeet() {
    if (downloader_) {
        if (downloadSheet_) downloadSheet_->raise();
        return;
    }
    auto* sheet = new QDialog(window_.get());
    sheet->setObjectName("parakeetDownloadSheet");
    sheet->setWindowTitle("Installing Parakeet (sherpa-onnx)");
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(400, 130);
    // WA_DeleteOnClose makes closing the sheet delete it along with its label and bar, which is
    // why the callbacks below hold those widgets only through QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    auto* label = new QLabel("Preparing download\u2026");
    label->setObjectName("parakeetDownloadText");
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    auto* bar = new QProgressBar;
    bar->setObjectName("parakeetDownloadProgress");
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("parakeetDownloadCancel");
    cancel->setAccessibleName("Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addLayout(buttons);
    // Cancel and completion both find the sheet through downloadSheet_ and clear it before
    // closing, so the sheet is closed at most once.
    downloadSheet_ = sheet;
    QObject::connect(cancel, &QPushButton::clicked, sheet, [this] { cancelParakeetDownload(); });
    // Escape or the window's close button count as Cancel.
    QObject::connect(sheet, &QDialog::rejected, sheet, [this] { cancelParakeetDownload(); });

    // downloader_ owns the downloader, and the completion callback keeps only a weak_ptr. That
    // lets it compare the finished download against the current one without keeping it alive.
    auto downloader = std::make_shared<ParakeetDownloader>();
    downloader_ = downloader;
    std::weak_ptr<ParakeetDownloader> weak = downloader;
    QPointer<QWidget> window(window_.get());
    QPointer<QLabel> text(label);
    QPointer<QProgressBar> progress(bar);
    // The fraction is scaled to whole percent, so 0.374 becomes lround(37.4) = 37. Once the sheet
    // is deleted the QPointers are null, so late reports change nothing.
    downloader->onProgress = [text, progress](double fraction, const std::string& message) {
        runOnMain([text, progress, fraction, message] {
            if (progress) progress->setValue(static_cast<int>(std::lround(fraction * 100)));
            if (text) text->setText(QString::fromStdString(message));
        });
    };
    downloader->onCompletion = [this, window, weak](const ParakeetInstallResult& result) {
        runOnMain([this, window, weak, result] {
            // A cancelled or replaced download reports nothing.
            if (!window || !downloader_ || downloader_ != weak.lock()) return;
            // Clearing downloader_ marks that no download is running, so the next call to
            // downloadParakeet starts a fresh one instead of raising a sheet.
            downloader_.reset();
            if (downloadSheet_) {
                QWidget* sheet = downloadSheet_;
                // The member is cleared before close(), so nothing reached from the close sees a
                // sheet that is being deleted.
                downloadSheet_ = nullptr;
                sheet->blockSignals(true);  // closing is no cancel
                sheet->close();
            }
            QMessageBox* alert = nullptr;
            // The result holds ParakeetPaths on success; otherwise it holds a std::string, which
            // is shown as the error text.
            if (const auto* paths = std::get_if<ParakeetPaths>(&result)) {
                c_->parakeetBinary->setText(QString::fromStdString(paths->binaryPath));
                c_->parakeetModel->setText(QString::fromStdString(paths->modelPath));
                // Both fields are set before onAdvancedChanged runs, so it sees the binary and the
                // model together.
                onAdvancedChanged();
                refreshUI();
                alert = new QMessageBox(QMessageBox::Information, "Parakeet Ready",
                                        QString::fromStdString("sherpa-onnx Parakeet installed successfully!\n\nModel: " +
                                                               paths->modelPath +
                                                               "\n\nChoose a Parakeet backend under Transcription "
                                                               "Model to dictate with it."),
                                        QMessageBox::Ok, window_.get());
            } else {
                alert = new QMessageBox(QMessageBox::Critical, "Download Failed",
                                        QString::fromStdString(std::get<std::string>(result)), QMessageBox::Ok,
                                        window_.get());
            }
            alert->setObjectName("parakeetDownloadAlert");
            alert->setAttribute(Qt::WA_DeleteOnClose);
            // open() shows the alert without blocking the event loop, and WA_DeleteOnClose frees
            // it once it is dismissed.
            alert->open();
        });
    };
    // Both callbacks are attached before startDownload, so the first report already has a sheet to
    // update.
    sheet->open();
    downloader->startDownload();
}

// Called from the Cancel button, from the sheet's rejected signal, and from anywhere else.
// Resetting downloader_ makes any later completion from this download fail the weak.lock()
// comparison and be ignored. The sheet's signals are blocked while closing it, so the close's
// rejected signal does not run this method again. A second call finds both members cleared and
// does nothing.
void SettingsWindow::cancelParakeetDownload() {
    if (downloader_) downloader_->cancel();
    downloader_.reset();
    if (downloadSheet_) {
        QWidget* sheet = downloadSheet_;
        downloadSheet_ = nullptr;
        sheet->blockSignals(true);
        sheet->close();
    }
}

}  // namespace talvex
