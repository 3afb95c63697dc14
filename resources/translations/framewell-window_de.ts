<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>CameraAppText</name>
    <message>
        <source>Camera Settings</source>
        <translation>Kameraeinstellungen</translation>
    </message>
    <message>
        <source>The camera&apos;s settings could not be saved: %1</source>
        <translation>Die Einstellungen der Kamera konnten nicht gespeichert werden: %1</translation>
    </message>
    <message>
        <source>Start at Login</source>
        <translation>Bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Show Window</source>
        <translation>Fenster zeigen</translation>
    </message>
    <message>
        <source>Camera On</source>
        <translation>Kamera an</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>The camera that runs now was started outside Framewell (in a terminal or as a service), so Framewell cannot turn it off: stop it where it was started.</source>
        <translation>Die laufende Kamera wurde außerhalb von Framewell gestartet (in einem Terminal oder als Dienst), daher kann Framewell sie nicht ausschalten: Beenden Sie sie dort, wo sie gestartet wurde.</translation>
    </message>
    <message>
        <source>The settings are saved, but the camera that runs now was started outside Framewell (in a terminal or as a service): restart it to apply them.</source>
        <translation>Die Einstellungen sind gespeichert, aber die laufende Kamera wurde außerhalb von Framewell gestartet (in einem Terminal oder als Dienst): Starten Sie sie neu, damit die Einstellungen gelten.</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
</context>
<context>
    <name>CameraDeviceSetupText</name>
    <message>
        <source>The camera device %1 is ready.</source>
        <translation>Das Kameragerät %1 ist bereit.</translation>
    </message>
    <message>
        <source>The v4l2loopback module is installed but not loaded: choose Set Up to load it.</source>
        <translation>Das Modul v4l2loopback ist installiert, aber nicht geladen: Wählen Sie „Einrichten“, um es zu laden.</translation>
    </message>
    <message>
        <source>The v4l2loopback module is not installed: install v4l2loopback-dkms (Debian, Ubuntu) or akmod-v4l2loopback from RPM Fusion (Fedora), then set up the device again.</source>
        <translation>Das Modul v4l2loopback ist nicht installiert: Installieren Sie v4l2loopback-dkms (Debian, Ubuntu) oder akmod-v4l2loopback aus RPM Fusion (Fedora) und richten Sie das Gerät dann erneut ein.</translation>
    </message>
    <message>
        <source>The v4l2loopback module was built for another kernel: install the headers of the running kernel (linux-headers-$(uname -r)) and rebuild it with sudo dkms autoinstall.</source>
        <translation>Das Modul v4l2loopback wurde für einen anderen Kernel gebaut: Installieren Sie die Header des laufenden Kernels (linux-headers-$(uname -r)) und bauen Sie es mit sudo dkms autoinstall neu.</translation>
    </message>
    <message>
        <source>Secure Boot refused the module (&quot;Key was rejected by service&quot;): enrol the DKMS key with sudo mokutil --import /var/lib/dkms/mok.pub, reboot, choose &quot;Enroll MOK&quot; and set up the device again.</source>
        <translation>Secure Boot hat das Modul abgelehnt („Key was rejected by service“): Registrieren Sie den DKMS-Schlüssel mit sudo mokutil --import /var/lib/dkms/mok.pub, starten Sie neu, wählen Sie „Enroll MOK“ und richten Sie das Gerät dann erneut ein.</translation>
    </message>
    <message>
        <source>The camera device %1 exists but you may not write to it: add yourself to the video group (sudo usermod -aG video $USER) and log in again.</source>
        <translation>Das Kameragerät %1 existiert, aber Sie dürfen nicht darauf schreiben: Fügen Sie sich der Gruppe video hinzu (sudo usermod -aG video $USER) und melden Sie sich neu an.</translation>
    </message>
    <message>
        <source>Another program holds the camera device %1 in another format: close it (fuser -v %1 lists it) and the camera takes the device within three seconds.</source>
        <translation>Ein anderes Programm hält das Kameragerät %1 in einem anderen Format: Schließen Sie es (fuser -v %1 zeigt es an), und die Kamera übernimmt das Gerät innerhalb von drei Sekunden.</translation>
    </message>
    <message>
        <source>Loading the v4l2loopback module failed (%1): see sudo dmesg for the kernel&apos;s reason.</source>
        <translation>Das Laden des Moduls v4l2loopback ist fehlgeschlagen (%1): Den Grund des Kernels zeigt sudo dmesg.</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>ohne Angabe eines Grundes</translation>
    </message>
    <message>
        <source>Set Up</source>
        <translation>Einrichten</translation>
    </message>
    <message>
        <source>Set Up Camera Device</source>
        <translation>Kameragerät einrichten</translation>
    </message>
    <message>
        <source>Framewell loads the v4l2loopback kernel module with the options %1, so that programs list a camera &quot;%2&quot;. This needs your password once.</source>
        <translation>Framewell lädt das Kernelmodul v4l2loopback mit den Optionen %1, damit Programme eine Kamera „%2“ anbieten. Dazu ist einmal Ihr Passwort nötig.</translation>
    </message>
    <message>
        <source>Load it at every start (writes /etc/modules-load.d/framewell.conf and /etc/modprobe.d/framewell.conf)</source>
        <translation>Bei jedem Start laden (schreibt /etc/modules-load.d/framewell.conf und /etc/modprobe.d/framewell.conf)</translation>
    </message>
    <message>
        <source>The label &quot;%1&quot; cannot be given to the v4l2loopback module: choose one of letters A-Z, digits, spaces and . _ + ( ) - in Camera Settings, then set up the device.</source>
        <translation>Die Bezeichnung „%1“ kann dem Modul v4l2loopback nicht übergeben werden: Wählen Sie in den Kameraeinstellungen eine aus Buchstaben A-Z, Ziffern, Leerzeichen und . _ + ( ) - und richten Sie dann das Gerät ein.</translation>
    </message>
    <message>
        <source>pkexec is missing: install polkit (sudo apt install pkexec), or load the module yourself with sudo modprobe v4l2loopback %1.</source>
        <translation>pkexec fehlt: Installieren Sie polkit (sudo apt install pkexec) oder laden Sie das Modul selbst mit sudo modprobe v4l2loopback %1.</translation>
    </message>
    <message>
        <source>Waiting for the password prompt…</source>
        <translation>Warten auf die Passwortabfrage…</translation>
    </message>
    <message>
        <source>the module is loaded already, with other devices; unload it with sudo modprobe -r v4l2loopback and set up again</source>
        <translation>das Modul ist schon mit anderen Geräten geladen; entladen Sie es mit sudo modprobe -r v4l2loopback und richten Sie es erneut ein</translation>
    </message>
    <message>
        <source>the password was not given, or you may not set up devices</source>
        <translation>das Passwort wurde nicht eingegeben, oder Sie dürfen keine Geräte einrichten</translation>
    </message>
    <message>
        <source>the module loaded, but no device labelled &quot;%1&quot; appeared</source>
        <translation>das Modul wurde geladen, aber kein Gerät mit der Bezeichnung „%1“ ist erschienen</translation>
    </message>
    <message>
        <source>A file of that name in /etc exists already with other contents and was left as it is, so the device may not be loaded at the next start.</source>
        <translation>In /etc gibt es schon eine Datei dieses Namens mit anderem Inhalt; sie wurde nicht verändert, daher wird das Gerät beim nächsten Start womöglich nicht geladen.</translation>
    </message>
</context>
<context>
    <name>CameraFileSentence</name>
    <message>
        <source>cannot make the folder %1</source>
        <translation>der Ordner %1 kann nicht angelegt werden</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>cannot remove %1</source>
        <translation>%1 kann nicht entfernt werden</translation>
    </message>
</context>
<context>
    <name>CameraMenuText</name>
    <message>
        <source>&amp;Camera</source>
        <translation>&amp;Kamera</translation>
    </message>
    <message>
        <source>Camera &amp;On</source>
        <translation>Kamera &amp;an</translation>
    </message>
    <message>
        <source>&amp;Settings…</source>
        <translation>&amp;Einstellungen…</translation>
    </message>
    <message>
        <source>Set &amp;Up Camera Device…</source>
        <translation>Kameragerät ein&amp;richten…</translation>
    </message>
    <message>
        <source>&amp;Keep the Camera On When the Window Is Closed</source>
        <translation>Kamera &amp;nach dem Schließen des Fensters anlassen</translation>
    </message>
    <message>
        <source>Start at &amp;Login</source>
        <translation>Bei der Anmeldung &amp;starten</translation>
    </message>
</context>
<context>
    <name>CameraSettingsText</name>
    <message>
        <source>Choose where the camera&apos;s pictures go.</source>
        <translation>Wählen Sie, wohin die Bilder der Kamera gehen.</translation>
    </message>
    <message>
        <source>The width and height must be %1 to %2 pixels.</source>
        <translation>Breite und Höhe müssen %1 bis %2 Pixel betragen.</translation>
    </message>
    <message>
        <source>The width must be an even number of pixels.</source>
        <translation>Die Breite muss eine gerade Zahl von Pixeln sein.</translation>
    </message>
    <message>
        <source>The camera sends 1 to 240 pictures per second.</source>
        <translation>Die Kamera sendet 1 bis 240 Bilder pro Sekunde.</translation>
    </message>
    <message>
        <source>The device label must be 1 to %1 bytes of text without quotes, backslashes or commas.</source>
        <translation>Die Gerätebezeichnung muss 1 bis %1 Byte Text ohne Anführungszeichen, umgekehrte Schrägstriche oder Kommas sein.</translation>
    </message>
    <message>
        <source>Camera Settings</source>
        <translation>Kameraeinstellungen</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Eigene</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>V4L2 device</source>
        <translation>V4L2-Gerät</translation>
    </message>
    <message>
        <source>PipeWire camera</source>
        <translation>PipeWire-Kamera</translation>
    </message>
    <message>
        <source>V4L2 device and PipeWire camera</source>
        <translation>V4L2-Gerät und PipeWire-Kamera</translation>
    </message>
    <message>
        <source>As in camera.conf (%1)</source>
        <translation>Wie in camera.conf (%1)</translation>
    </message>
    <message>
        <source>Automatic: the V4L2 device when one with the label exists, otherwise the PipeWire camera.</source>
        <translation>Automatisch: das V4L2-Gerät, wenn eines mit der Bezeichnung existiert, sonst die PipeWire-Kamera.</translation>
    </message>
    <message>
        <source>The name programs list the camera by.</source>
        <translation>Der Name, unter dem Programme die Kamera anbieten.</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>Größe:</translation>
    </message>
    <message>
        <source>Pictures per second:</source>
        <translation>Bilder pro Sekunde:</translation>
    </message>
    <message>
        <source>Outputs:</source>
        <translation>Ausgänge:</translation>
    </message>
    <message>
        <source>Device label:</source>
        <translation>Gerätebezeichnung:</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
    <message>
        <source>A program is reading the camera device, which keeps its size while it is read: the new size applies once no program reads it.</source>
        <translation>Ein Programm liest das Kameragerät, das seine Größe behält, solange es gelesen wird: Die neue Größe gilt, sobald kein Programm es mehr liest.</translation>
    </message>
</context>
<context>
    <name>CameraStateLineText</name>
    <message>
        <source>Camera: ready</source>
        <translation>Kamera: bereit</translation>
    </message>
    <message>
        <source>Raw pictures</source>
        <translation>Rohbilder</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Kamera</translation>
    </message>
    <message>
        <source>ready</source>
        <translation>bereit</translation>
    </message>
    <message>
        <source>in use</source>
        <translation>in Benutzung</translation>
    </message>
    <message>
        <source>in use by %1</source>
        <translation>von %1 benutzt</translation>
    </message>
    <message>
        <source>not working</source>
        <translation>funktioniert nicht</translation>
    </message>
    <message>
        <source>cannot open its device; load it with sudo modprobe v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=&quot;Framewell&quot;</source>
        <translation>kann ihr Gerät nicht öffnen; laden Sie es mit sudo modprobe v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=&quot;Framewell&quot;</translation>
    </message>
    <message>
        <source>Camera: off</source>
        <translation>Kamera: aus</translation>
    </message>
    <message>
        <source>Camera: on, waiting for a source</source>
        <translation>Kamera: an, wartet auf eine Quelle</translation>
    </message>
    <message>
        <source>Camera: starting</source>
        <translation>Kamera: startet</translation>
    </message>
    <message>
        <source>Camera: </source>
        <translation>Kamera: </translation>
    </message>
    <message>
        <source>Set Up Camera Device…</source>
        <translation>Kameragerät einrichten…</translation>
    </message>
    <message>
        <source>Click to set up the camera device.</source>
        <translation>Klicken, um das Kameragerät einzurichten.</translation>
    </message>
    <message>
        <source>Click for the camera&apos;s settings.</source>
        <translation>Klicken für die Einstellungen der Kamera.</translation>
    </message>
</context>
<context>
    <name>HelpWindowText</name>
    <message>
        <source>the application&apos;s resource folder was not found</source>
        <translation>der Ressourcenordner der Anwendung wurde nicht gefunden</translation>
    </message>
    <message>
        <source>The welcome text is missing from this installation (%1).</source>
        <translation>Der Begrüßungstext fehlt in dieser Installation (%1).</translation>
    </message>
    <message>
        <source>Framewell Help</source>
        <translation>Framewell-Hilfe</translation>
    </message>
</context>
<context>
    <name>MainMenuText</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>Install Camera Plug-in…</source>
        <translation>Kamera-Plug-in installieren…</translation>
    </message>
    <message>
        <source>&amp;Close Window</source>
        <translation>Fenster &amp;schließen</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Mirror</source>
        <translation>&amp;Spiegeln</translation>
    </message>
    <message>
        <source>Mirror Image at Output</source>
        <translation>Bild am Ausgang spiegeln</translation>
    </message>
    <message>
        <source>&amp;Window</source>
        <translation>&amp;Fenster</translation>
    </message>
    <message>
        <source>&amp;Zoom</source>
        <translation>&amp;Zoomen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Framewell &amp;Help</source>
        <translation>Framewell-&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Compatible Cameras</source>
        <translation>&amp;Kompatible Kameras</translation>
    </message>
    <message>
        <source>&amp;Learn More</source>
        <translation>&amp;Mehr erfahren</translation>
    </message>
    <message>
        <source>&amp;About Framewell</source>
        <translation>Ü&amp;ber Framewell</translation>
    </message>
    <message>
        <source>About Framewell</source>
        <translation>Über Framewell</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Framewell %1&lt;/h3&gt;&lt;p&gt;Turns a video source published by another program into a webcam.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Framewell %1&lt;/h3&gt;&lt;p&gt;Macht aus einer Videoquelle, die ein anderes Programm veröffentlicht, eine Webcam.&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>MainWindowText</name>
    <message>
        <source>No Source</source>
        <translation>Keine Quelle</translation>
    </message>
    <message>
        <source>Select a Syphon Server</source>
        <translation>Syphon-Server auswählen</translation>
    </message>
    <message>
        <source>Mirror</source>
        <translation>Spiegeln</translation>
    </message>
    <message>
        <source>Mirror Image at Output</source>
        <translation>Bild am Ausgang spiegeln</translation>
    </message>
</context>
<context>
    <name>ServerDescriptionValueTransformer</name>
    <message>
        <source>Untitled Server</source>
        <translation>Unbenannter Server</translation>
    </message>
</context>
<context>
    <name>SourceChoicesText</name>
    <message>
        <source>Videos (%1)</source>
        <extracomment>The file dialog&apos;s filter; %1 is the list of file name patterns.</extracomment>
        <translation>Videos (%1)</translation>
    </message>
    <message>
        <source>All Files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Open Video File</source>
        <translation>Videodatei öffnen</translation>
    </message>
    <message>
        <source>Share Screen or Window…</source>
        <translation>Bildschirm oder Fenster teilen…</translation>
    </message>
    <message>
        <source>Stop Sharing</source>
        <translation>Teilen beenden</translation>
    </message>
    <message>
        <source>Open Video File…</source>
        <translation>Videodatei öffnen…</translation>
    </message>
</context>
<context>
    <name>SourceSentence</name>
    <message>
        <source>GStreamer cannot start</source>
        <translation>GStreamer kann nicht starten</translation>
    </message>
    <message>
        <source>GStreamer&apos;s base plug-ins are missing: install gstreamer1.0-plugins-base</source>
        <translation>Die Basis-Plug-ins von GStreamer fehlen: Installieren Sie gstreamer1.0-plugins-base</translation>
    </message>
    <message>
        <source>“%1” has no video in it</source>
        <translation>„%1“ enthält kein Video</translation>
    </message>
    <message>
        <source>“%1” needs a %2 that GStreamer lacks: install the plug-in with it (on Debian: gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad or gstreamer1.0-plugins-ugly)</source>
        <translation>„%1“ braucht etwas, das GStreamer fehlt: %2. Installieren Sie das Plug-in, das es enthält (unter Debian: gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad oder gstreamer1.0-plugins-ugly)</translation>
    </message>
    <message>
        <source>%1 and a %2</source>
        <translation>%1 und %2</translation>
    </message>
    <message>
        <source>“%1” is not a video file GStreamer can read</source>
        <translation>„%1“ ist keine Videodatei, die GStreamer lesen kann</translation>
    </message>
    <message>
        <source>cannot play “%1”: %2</source>
        <translation>„%1“ kann nicht abgespielt werden: %2</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>%1 is a folder</source>
        <translation>%1 ist ein Ordner</translation>
    </message>
    <message>
        <source>no PipeWire daemon to connect to: %1</source>
        <translation>kein PipeWire-Dienst, mit dem sich Framewell verbinden kann: %1</translation>
    </message>
    <message>
        <source>cannot make a PipeWire loop</source>
        <translation>eine PipeWire-Schleife kann nicht angelegt werden</translation>
    </message>
    <message>
        <source>cannot start the PipeWire loop</source>
        <translation>die PipeWire-Schleife kann nicht starten</translation>
    </message>
    <message>
        <source>cannot make a PipeWire stream</source>
        <translation>ein PipeWire-Stream kann nicht angelegt werden</translation>
    </message>
    <message>
        <source>cannot connect a PipeWire stream: %1</source>
        <translation>ein PipeWire-Stream kann nicht verbunden werden: %1</translation>
    </message>
    <message>
        <source>the stream&apos;s PipeWire node went away</source>
        <translation>der PipeWire-Knoten des Streams ist verschwunden</translation>
    </message>
    <message>
        <source>the PipeWire stream failed: %1</source>
        <translation>der PipeWire-Stream ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>the PipeWire stream ended</source>
        <translation>der PipeWire-Stream ist zu Ende</translation>
    </message>
    <message>
        <source>the PipeWire stream offers no picture format Framewell reads</source>
        <translation>der PipeWire-Stream bietet kein Bildformat an, das Framewell lesen kann</translation>
    </message>
    <message>
        <source>the stream offers no picture format Framewell reads (it reads BGRx, BGRA, RGBx, RGBA, YUY2, UYVY, NV12 and I420)</source>
        <translation>der Stream bietet kein Bildformat an, das Framewell lesen kann (es liest BGRx, BGRA, RGBx, RGBA, YUY2, UYVY, NV12 und I420)</translation>
    </message>
    <message>
        <source>a picture of the PipeWire stream does not fit its buffer</source>
        <translation>ein Bild des PipeWire-Streams passt nicht in seinen Puffer</translation>
    </message>
    <message>
        <source>%1; such pictures are dropped</source>
        <translation>%1; solche Bilder werden verworfen</translation>
    </message>
    <message>
        <source>the picture has no size</source>
        <translation>das Bild hat keine Größe</translation>
    </message>
    <message>
        <source>no room for the converted picture</source>
        <translation>kein Platz für das umgewandelte Bild</translation>
    </message>
    <message>
        <source>a %1 picture lacks a plane</source>
        <translation>einem %1-Bild fehlt eine Ebene</translation>
    </message>
    <message>
        <source>the rows of a %1 picture are shorter than its width</source>
        <translation>die Zeilen eines %1-Bildes sind kürzer als seine Breite</translation>
    </message>
    <message>
        <source>a %1 picture of %2 x %3 is larger than its buffer</source>
        <translation>ein %1-Bild von %2 x %3 ist größer als sein Puffer</translation>
    </message>
    <message>
        <source>cannot convert a %1 picture</source>
        <translation>ein %1-Bild kann nicht umgewandelt werden</translation>
    </message>
    <message>
        <source>The desktop offers no screen sharing: install xdg-desktop-portal and your desktop&apos;s portal (xdg-desktop-portal-gnome, -kde or -wlr).</source>
        <translation>Die Arbeitsumgebung bietet keine Bildschirmfreigabe an: Installieren Sie xdg-desktop-portal und das Portal Ihrer Arbeitsumgebung (xdg-desktop-portal-gnome, -kde oder -wlr).</translation>
    </message>
    <message>
        <source>Another screen-sharing request replaced this one.</source>
        <translation>Eine andere Anfrage zur Bildschirmfreigabe hat diese ersetzt.</translation>
    </message>
    <message>
        <source>Screen sharing needs a D-Bus session bus, and there is none.</source>
        <translation>Die Bildschirmfreigabe braucht einen D-Bus-Sitzungsbus, und es gibt keinen.</translation>
    </message>
    <message>
        <source>The screen-sharing portal does not answer: %1.</source>
        <translation>Das Portal für die Bildschirmfreigabe antwortet nicht: %1.</translation>
    </message>
    <message>
        <source>The screen-sharing portal refused %1: %2.</source>
        <translation>Das Portal für die Bildschirmfreigabe hat %1 abgelehnt: %2.</translation>
    </message>
    <message>
        <source>Screen sharing was cancelled.</source>
        <translation>Die Bildschirmfreigabe wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The desktop refused to share the screen or a window.</source>
        <translation>Die Arbeitsumgebung hat die Freigabe des Bildschirms oder eines Fensters abgelehnt.</translation>
    </message>
    <message>
        <source>The screen-sharing portal made no session.</source>
        <translation>Das Portal für die Bildschirmfreigabe hat keine Sitzung angelegt.</translation>
    </message>
    <message>
        <source>The desktop shared nothing.</source>
        <translation>Die Arbeitsumgebung hat nichts freigegeben.</translation>
    </message>
    <message>
        <source>The screen-sharing portal gave no PipeWire connection: %1.</source>
        <translation>Das Portal für die Bildschirmfreigabe hat keine PipeWire-Verbindung geliefert: %1.</translation>
    </message>
    <message>
        <source>cannot keep the portal&apos;s PipeWire connection: %1</source>
        <translation>die PipeWire-Verbindung des Portals kann nicht gehalten werden: %1</translation>
    </message>
    <message>
        <source>The desktop ended the screen-sharing session.</source>
        <translation>Die Arbeitsumgebung hat die Sitzung der Bildschirmfreigabe beendet.</translation>
    </message>
    <message>
        <source>The desktop stopped sharing the screen.</source>
        <translation>Die Arbeitsumgebung hat die Bildschirmfreigabe beendet.</translation>
    </message>
    <message>
        <source>cannot read the shared screen: %1</source>
        <translation>der freigegebene Bildschirm kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Screen</source>
        <translation>Bildschirm</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
</context>
<context>
    <name>StatusBox</name>
    <message>
        <source>%1 x %2 : %3 FPS</source>
        <translation>%1 x %2 : %3 FPS</translation>
    </message>
    <message>
        <source>OpenGL Error</source>
        <translation>OpenGL-Fehler</translation>
    </message>
</context>
<context>
    <name>ToolbarDelegateText</name>
    <message>
        <source>Source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <source>Select a Syphon Server</source>
        <translation>Syphon-Server auswählen</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Mirror</source>
        <translation>Spiegeln</translation>
    </message>
    <message>
        <source>Mirror Image at Output</source>
        <translation>Bild am Ausgang spiegeln</translation>
    </message>
    <message>
        <source>No Sources</source>
        <translation>Keine Quellen</translation>
    </message>
</context>
<context>
    <name>ToolbarText</name>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>More Items</source>
        <translation>Weitere Elemente</translation>
    </message>
    <message>
        <source>Flexible Space</source>
        <translation>Flexibler Abstand</translation>
    </message>
    <message>
        <source>Space</source>
        <translation>Abstand</translation>
    </message>
    <message>
        <source>Move %1 Left</source>
        <translation>%1 nach links verschieben</translation>
    </message>
    <message>
        <source>Move %1 Right</source>
        <translation>%1 nach rechts verschieben</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
    <message>
        <source>Add Flexible Space</source>
        <translation>Flexiblen Abstand hinzufügen</translation>
    </message>
    <message>
        <source>Show Item Labels</source>
        <translation>Beschriftungen anzeigen</translation>
    </message>
    <message>
        <source>Restore Default Items</source>
        <translation>Standardelemente wiederherstellen</translation>
    </message>
</context>
<context>
    <name>fw::MainWindow</name>
    <message>
        <source>Settings cannot be saved in %1; changes last until Framewell quits.</source>
        <translation>Einstellungen können nicht in %1 gespeichert werden; Änderungen gelten, bis Framewell beendet wird.</translation>
    </message>
    <message>
        <source>Framewell cannot write %1: %2.</source>
        <translation>Framewell kann %1 nicht schreiben: %2.</translation>
    </message>
</context>
<context>
    <name>fw::ServerListController</name>
    <message>
        <source>%1 x %2 pixels, %3 frames a second</source>
        <translation>%1 x %2 Pixel, %3 Bilder pro Sekunde</translation>
    </message>
    <message>
        <source>Listed since %1</source>
        <translation>Angeboten seit %1</translation>
    </message>
    <message>
        <source>Server %1</source>
        <translation>Server %1</translation>
    </message>
</context>
</TS>
