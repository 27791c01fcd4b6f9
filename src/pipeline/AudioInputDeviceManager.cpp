/*
 * Lists the sound server's capture sources and changes which one Talvex records from. It does this
 * through the capture source selection and leaves the system default alone. setDefaultInputDevice
 * checks the uid against listInputDevices before changing anything and returns the old selection.
 * restoreInputDevice takes that value back, turning "" into no selection.
 */
#include "pipeline/AudioInputDeviceManager.h"

#include "platform/AudioDevices.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>

namespace talvex {

std::vector<InputDevice> AudioInputDeviceManager::listInputDevices() {
    std::vector<InputDevice> devices;
    for (const AudioSource& source : listAudioSources()) {
        // Monitors of outputs and unnamed sources are skipped. The name is the uid, and it is also
        // the shown name when the source has no description.
        if (source.isMonitor || source.name.empty()) continue;
        devices.push_back({source.index, source.name, source.description.empty() ? source.name : source.description});
    }
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // stable_sort keeps the server's order among names the collator ranks equal, such as "USB Mic"
    // and "usb mic" under the case-insensitive comparison.
    std::stable_sort(devices.begin(), devices.end(), [&](const InputDevice& a, const InputDevice& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return devices;
}

std::optional<std::string> AudioInputDeviceManager::setDefaultInputDevice(const std::string& uid) {
    const auto devices = listInputDevices();
    const bool listed = std::any_of(devices.begin(), devices.end(), [&](const InputDevice& d) { return d.uid == uid; });
    // A uid the server does not list changes nothing, so the selection can never point at an
    // unknown source.
    if (!listed) return std::nullopt;
    std::string previous = currentInputDeviceUID();
    setCaptureSourceSelection(uid);
    return previous;
}

void AudioInputDeviceManager::restoreInputDevice(const std::string& previous) {
    if (previous.empty()) {
        setCaptureSourceSelection(std::nullopt);
    } else {
        setCaptureSourceSelection(previous);
    }
}

std::string AudioInputDeviceManager::currentInputDeviceUID() { return captureSourceSelection().value_or(""); }

}  // namespace talvex
