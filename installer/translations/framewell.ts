<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name></name>
    <message id="LOOKING_FOR_PLUGIN_MESSAGE">
        <source>Looking for the camera plug-in...</source>
        <translation>Looking for the camera plug-in...</translation>
    </message>
    <message id="OK_BUTTON">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="CANCEL_BUTTON">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="DOWNLOAD_BUTTON">
        <source>Download</source>
        <translation>Download</translation>
    </message>
    <message id="QUIT_BUTTON">
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message id="CONTINUE_BUTTON">
        <source>Continue</source>
        <translation>Continue</translation>
    </message>
    <message id="GO_TO_DOWNLOADS_BUTTON">
        <source>Go to Downloads Page</source>
        <translation>Go to Downloads Page</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_MESSAGE">
        <source>Framewell needs its virtual camera plug-in</source>
        <translation>Framewell needs its virtual camera plug-in</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_INFO_FMT">
        <source>Version %1 of the plug-in is available. Download its installer package in your browser, then come back here to install it.</source>
        <translation>Version %1 of the plug-in is available. Download its installer package in your browser, then come back here to install it.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_INFO_NO_VERSION">
        <source>The newest release of the plug-in could not be found. Open the release page in your browser and download the installer package into your Downloads folder, then come back here.</source>
        <translation>The newest release of the plug-in could not be found. Open the release page in your browser and download the installer package into your Downloads folder, then come back here.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_2_MESSAGE_FMT">
        <source>When %1 has finished downloading, click Continue to open it from your Downloads folder.</source>
        <translation>When %1 has finished downloading, click Continue to open it from your Downloads folder.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_2_MESSAGE_NO_VERISON">
        <source>When the download has finished, open the installer package from your Downloads folder, then click OK.</source>
        <translation>When the download has finished, open the installer package from your Downloads folder, then click OK.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_3_MESSAGE">
        <source>Framewell will now quit</source>
        <translation>Framewell will now quit</translation>
    </message>
    <message id="DOWNLOAD_ALERT_3_INFO">
        <source>Follow the steps of the installer, then start Framewell again to use the virtual camera.</source>
        <translation>Follow the steps of the installer, then start Framewell again to use the virtual camera.</translation>
    </message>
</context>
</TS>
