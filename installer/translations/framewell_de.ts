<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name></name>
    <message id="LOOKING_FOR_PLUGIN_MESSAGE">
        <source>Looking for the camera plug-in...</source>
        <translation>Kamera-Plug-in wird gesucht…</translation>
    </message>
    <message id="OK_BUTTON">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="CANCEL_BUTTON">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="DOWNLOAD_BUTTON">
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message id="QUIT_BUTTON">
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message id="CONTINUE_BUTTON">
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message id="GO_TO_DOWNLOADS_BUTTON">
        <source>Go to Downloads Page</source>
        <translation>Zur Download-Seite</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_MESSAGE">
        <source>Framewell needs its virtual camera plug-in</source>
        <translation>Framewell braucht sein Plug-in für die virtuelle Kamera</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_INFO_FMT">
        <source>Version %1 of the plug-in is available. Download its installer package in your browser, then come back here to install it.</source>
        <translation>Version %1 des Plug-ins ist verfügbar. Laden Sie das Installationspaket im Browser herunter und kehren Sie dann hierher zurück, um es zu installieren.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_INFO_NO_VERSION">
        <source>The newest release of the plug-in could not be found. Open the release page in your browser and download the installer package into your Downloads folder, then come back here.</source>
        <translation>Die neueste Version des Plug-ins wurde nicht gefunden. Öffnen Sie die Release-Seite im Browser, laden Sie das Installationspaket in Ihren Download-Ordner herunter und kehren Sie dann hierher zurück.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_2_MESSAGE_FMT">
        <source>When %1 has finished downloading, click Continue to open it from your Downloads folder.</source>
        <translation>Wenn %1 fertig heruntergeladen ist, klicken Sie auf „Weiter“, um es aus Ihrem Download-Ordner zu öffnen.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_2_MESSAGE_NO_VERISON">
        <source>When the download has finished, open the installer package from your Downloads folder, then click OK.</source>
        <translation>Wenn der Download abgeschlossen ist, öffnen Sie das Installationspaket aus Ihrem Download-Ordner und klicken Sie dann auf „OK“.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_3_MESSAGE">
        <source>Framewell will now quit</source>
        <translation>Framewell wird jetzt beendet</translation>
    </message>
    <message id="DOWNLOAD_ALERT_3_INFO">
        <source>Follow the steps of the installer, then start Framewell again to use the virtual camera.</source>
        <translation>Folgen Sie den Schritten des Installationsprogramms und starten Sie Framewell dann erneut, um die virtuelle Kamera zu verwenden.</translation>
    </message>
</context>
</TS>
