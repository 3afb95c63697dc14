<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name></name>
    <message id="LOOKING_FOR_PLUGIN_MESSAGE">
        <source>Looking for the camera plug-in...</source>
        <translation>Recherche du module de caméra…</translation>
    </message>
    <message id="OK_BUTTON">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="CANCEL_BUTTON">
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message id="DOWNLOAD_BUTTON">
        <source>Download</source>
        <translation>Télécharger</translation>
    </message>
    <message id="QUIT_BUTTON">
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message id="CONTINUE_BUTTON">
        <source>Continue</source>
        <translation>Continuer</translation>
    </message>
    <message id="GO_TO_DOWNLOADS_BUTTON">
        <source>Go to Downloads Page</source>
        <translation>Aller à la page de téléchargement</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_MESSAGE">
        <source>Framewell needs its virtual camera plug-in</source>
        <translation>Framewell a besoin de son module de caméra virtuelle</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_INFO_FMT">
        <source>Version %1 of the plug-in is available. Download its installer package in your browser, then come back here to install it.</source>
        <translation>La version %1 du module est disponible. Téléchargez son paquet d’installation dans votre navigateur, puis revenez ici pour l’installer.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_1_INFO_NO_VERSION">
        <source>The newest release of the plug-in could not be found. Open the release page in your browser and download the installer package into your Downloads folder, then come back here.</source>
        <translation>La dernière version du module est introuvable. Ouvrez la page des versions dans votre navigateur, téléchargez le paquet d’installation dans votre dossier Téléchargements, puis revenez ici.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_2_MESSAGE_FMT">
        <source>When %1 has finished downloading, click Continue to open it from your Downloads folder.</source>
        <translation>Quand le téléchargement de %1 est terminé, cliquez sur Continuer pour l’ouvrir depuis votre dossier Téléchargements.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_2_MESSAGE_NO_VERISON">
        <source>When the download has finished, open the installer package from your Downloads folder, then click OK.</source>
        <translation>Quand le téléchargement est terminé, ouvrez le paquet d’installation depuis votre dossier Téléchargements, puis cliquez sur OK.</translation>
    </message>
    <message id="DOWNLOAD_ALERT_3_MESSAGE">
        <source>Framewell will now quit</source>
        <translation>Framewell va maintenant se fermer</translation>
    </message>
    <message id="DOWNLOAD_ALERT_3_INFO">
        <source>Follow the steps of the installer, then start Framewell again to use the virtual camera.</source>
        <translation>Suivez les étapes de l’installateur, puis relancez Framewell pour utiliser la caméra virtuelle.</translation>
    </message>
</context>
</TS>
