/*
 * Provides the extension and content tables shared by the backends, file classification by name,
 * and the device layer that merges several backends behind one list. The layer's backends are
 * fixed when it is built: the folder backend alone when LV_DEVICE_FOLDER is set, otherwise gvfs,
 * followed by libmtp if a factory was registered. SetMtpBackendFactory therefore has to run before
 * a default TDeviceLayer is constructed, or that layer never gets the libmtp backend. ListDevices
 * prefixes each backend's ids with its name and ':', and OpenDevice splits that prefix off again
 * to route the call to the backend that produced the id.
 */
#include "PortableDevices.h"

#include <QHash>

#include <cerrno>
#include <iterator>

namespace PortableDevices {

namespace {

// Extensions of the formats, in the order of TObjectFormat.
const char* const formatExtensions[] = { "", "txt", "", "txt", "html", "dpof", "aiff", "wav", "mp3", "avi",
    "mpeg", "asf", "jpg", "tiffep", "flashpix", "bmp", "ciff", "gif", "jfif", "pcd", "pict", "png", "tiff",
    "tiffit", "jp2", "jpx", "wim", "wma", "wmv", "wpl", "m3u", "mpl", "asx", "pls", "", "", "vcs", "ics", "",
    "vcf", "vcf", "ico", "xml", "aac", "aax", "flac", "ogg", "mp4", "m4a", "mp2", "doc", "chm", "xls", "pps",
    "", "x509", "wfc", "3gp", "gpa", "" };
// Ties the table's length to the number of formats, so a format added to TObjectFormat without an
// entry here stops the build.
static_assert(std::size(formatExtensions) == ofPropsOnly + 1);

struct TFileKind {
    TContentType Type;
    TObjectFormat Format;
};

// What a file holds, by the extensions cameras, phones and players use.
const QHash<QString, TFileKind>& fileKinds()
{
    // Built once, on first use. Keys are lower case because ClassifyFileName lowers the extension
    // before looking it up.
    static const QHash<QString, TFileKind> kinds = {
        { QStringLiteral("jpg"), { ctImage, ofExif } },
        { QStringLiteral("jpeg"), { ctImage, ofExif } },
        { QStringLiteral("jpe"), { ctImage, ofExif } },
        { QStringLiteral("jfif"), { ctImage, ofJpgInterchange } },
        { QStringLiteral("png"), { ctImage, ofPng } },
        { QStringLiteral("gif"), { ctImage, ofGif } },
        { QStringLiteral("bmp"), { ctImage, ofBmp } },
        { QStringLiteral("tif"), { ctImage, ofTiff } },
        { QStringLiteral("tiff"), { ctImage, ofTiff } },
        { QStringLiteral("jp2"), { ctImage, ofJp2 } },
        { QStringLiteral("jpx"), { ctImage, ofJpX } },
        { QStringLiteral("pict"), { ctImage, ofPict } },
        { QStringLiteral("pcd"), { ctImage, ofPtCloudData } },
        { QStringLiteral("ciff"), { ctImage, ofCamImg } },
        { QStringLiteral("ico"), { ctImage, ofIcon } },
        { QStringLiteral("heic"), { ctImage, ofUnknown } },
        { QStringLiteral("heif"), { ctImage, ofUnknown } },
        { QStringLiteral("webp"), { ctImage, ofUnknown } },
        { QStringLiteral("dng"), { ctImage, ofUnknown } },
        { QStringLiteral("cr2"), { ctImage, ofUnknown } },
        { QStringLiteral("nef"), { ctImage, ofUnknown } },
        { QStringLiteral("arw"), { ctImage, ofUnknown } },
        { QStringLiteral("mp3"), { ctAudio, ofMp3 } },
        { QStringLiteral("wav"), { ctAudio, ofWave } },
        { QStringLiteral("wma"), { ctAudio, ofWma } },
        { QStringLiteral("ogg"), { ctAudio, ofOgg } },
        { QStringLiteral("oga"), { ctAudio, ofOgg } },
        { QStringLiteral("opus"), { ctAudio, ofOgg } },
        { QStringLiteral("flac"), { ctAudio, ofFlac } },
        { QStringLiteral("aac"), { ctAudio, ofAdvAudioCoding } },
        { QStringLiteral("m4a"), { ctAudio, ofM4a } },
        { QStringLiteral("mp2"), { ctAudio, ofMp2 } },
        { QStringLiteral("aif"), { ctAudio, ofAudioInterchange } },
        { QStringLiteral("aiff"), { ctAudio, ofAudioInterchange } },
        { QStringLiteral("aax"), { ctAudio, ofAudible } },
        { QStringLiteral("amr"), { ctAudio, ofUnknown } },
        { QStringLiteral("mp4"), { ctVideo, ofMp4 } },
        { QStringLiteral("m4v"), { ctVideo, ofMp4 } },
        { QStringLiteral("avi"), { ctVideo, ofAvi } },
        { QStringLiteral("mpg"), { ctVideo, ofMpeg } },
        { QStringLiteral("mpeg"), { ctVideo, ofMpeg } },
        { QStringLiteral("wmv"), { ctVideo, ofWmv } },
        { QStringLiteral("asf"), { ctVideo, ofAdvStream } },
        { QStringLiteral("3gp"), { ctVideo, of3Gp } },
        { QStringLiteral("mov"), { ctVideo, ofUnknown } },
        { QStringLiteral("mkv"), { ctVideo, ofUnknown } },
        { QStringLiteral("webm"), { ctVideo, ofUnknown } },
        { QStringLiteral("txt"), { ctDocument, ofText } },
        { QStringLiteral("htm"), { ctDocument, ofHtml } },
        { QStringLiteral("html"), { ctDocument, ofHtml } },
        { QStringLiteral("xml"), { ctDocument, ofXml } },
        { QStringLiteral("doc"), { ctDocument, ofMSWord } },
        { QStringLiteral("xls"), { ctDocument, ofMSExel } },
        { QStringLiteral("ppt"), { ctDocument, ofMSPowerpoint } },
        { QStringLiteral("pps"), { ctDocument, ofMSPowerpoint } },
        { QStringLiteral("chm"), { ctDocument, ofCompiledHtml } },
        { QStringLiteral("pdf"), { ctDocument, ofUnknown } },
        { QStringLiteral("docx"), { ctDocument, ofUnknown } },
        { QStringLiteral("xlsx"), { ctDocument, ofUnknown } },
        { QStringLiteral("pptx"), { ctDocument, ofUnknown } },
        { QStringLiteral("odt"), { ctDocument, ofUnknown } },
        { QStringLiteral("vcf"), { ctContact, ofVCard3 } },
        { QStringLiteral("vcs"), { ctCalendar, ofVCalendar } },
        { QStringLiteral("ics"), { ctCalendar, ofICalendar } },
        { QStringLiteral("m3u"), { ctPlayList, ofM3uPlaylist } },
        { QStringLiteral("pls"), { ctPlayList, ofPlsPlaylist } },
        { QStringLiteral("wpl"), { ctPlayList, ofWplPlaylist } },
        { QStringLiteral("asx"), { ctPlayList, ofAsxPlaylist } },
        { QStringLiteral("mpl"), { ctPlayList, ofMplPlaylist } },
        { QStringLiteral("exe"), { ctProgram, ofExecutable } },
        { QStringLiteral("apk"), { ctProgram, ofUnknown } },
    };
    return kinds;
}

} // namespace

QString FormatExtension(TObjectFormat Format)
{
    // Values outside the enum, for example from a cast integer, give an empty text instead of
    // indexing past the table.
    if (Format < ofUnknown || Format > ofPropsOnly)
        return QString();
    return QString::fromLatin1(formatExtensions[Format]);
}

void ClassifyFileName(const QString& Name, TContentType& Type, TObjectFormat& Format)
{
    Type = ctGenericFile;
    Format = ofUnknown;
    // Only the text after the last dot counts: "photo.JPG" gives image and Exif, "a.tar.gz" looks
    // up "gz" and stays a generic file, ".profile" looks up "profile", and a name ending in a dot
    // looks up an empty extension and finds none.
    const int dot = Name.lastIndexOf(u'.');
    if (dot < 0)
        return;
    const auto it = fileKinds().constFind(Name.mid(dot + 1).toLower());
    if (it == fileKinds().constEnd())
        return;
    Type = it->Type;
    Format = it->Format;
}

QString DeviceFolder()
{
    return qEnvironmentVariable("LV_DEVICE_FOLDER");
}

namespace {

// Null until the program registers a factory; only the default constructor reads it.
TBackendFactory mtpBackendFactory = nullptr;

} // namespace

void SetMtpBackendFactory(TBackendFactory Factory)
{
    mtpBackendFactory = Factory;
}

TDeviceLayer::TDeviceLayer()
{
    const QString folder = DeviceFolder();
    if (!folder.isEmpty()) {
        FBackends.push_back(NewFolderBackend(folder));
        // The folder backend replaces the others entirely, so no real hardware is touched.
        return;
    }
    FBackends.push_back(NewGvfsBackend());
    if (mtpBackendFactory)
        FBackends.push_back(mtpBackendFactory(QString()));
}

TDeviceLayer::TDeviceLayer(std::vector<std::unique_ptr<IDeviceBackend>> Backends)
    : FBackends(std::move(Backends))
{
}

// If gvfs fails with EACCES and libmtp finds nothing, the result is 0 with an empty list. If both
// fail, the result is gvfs's error. An empty backend list gives 0.
int TDeviceLayer::ListDevices(std::vector<TDeviceInfo>& Devices)
{
    Devices.clear();
    int failure = 0;
    std::size_t failed = 0;
    for (const auto& backend : FBackends) {
        std::vector<TDeviceInfo> found;
        if (const int rc = backend->ListDevices(found); rc != 0) {
            // A broken mount must not hide the devices the others see.
            if (failure == 0)
                failure = rc;
            ++failed;
            continue;
        }
        for (TDeviceInfo& info : found) {
            // libmtp's "1-4" becomes "mtp:1-4".
            info.Id = backend->Name() + u':' + info.Id;
            Devices.push_back(std::move(info));
        }
    }
    return failed > 0 && failed == FBackends.size() ? failure : 0;
}

int TDeviceLayer::OpenDevice(const QString& Id, std::unique_ptr<IDevice>& Device)
{
    Device.reset();
    // Splits at the first colon because backend names contain none, while a backend's own id may:
    // "mtp:1-4" gives name "mtp" and id "1-4".
    const int colon = Id.indexOf(u':');
    if (colon < 0)
        return ENODEV;
    const QString name = Id.left(colon);
    for (const auto& backend : FBackends)
        if (backend->Name() == name)
            return backend->OpenDevice(Id.mid(colon + 1), Device);
    return ENODEV;
}

} // namespace PortableDevices
