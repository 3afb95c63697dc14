<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>CameraStateLineText</name>
    <message>
        <source>Camera: waiting for a source</source>
        <translation>Kamera: wartet auf eine Quelle</translation>
    </message>
    <message>
        <source>Camera: not running</source>
        <translation>Kamera: läuft nicht</translation>
    </message>
    <message>
        <source>Camera: in use</source>
        <translation>Kamera: in Benutzung</translation>
    </message>
    <message>
        <source>Camera: ready</source>
        <translation>Kamera: bereit</translation>
    </message>
    <message>
        <source>Camera: %1</source>
        <translation>Kamera: %1</translation>
    </message>
    <message>
        <source>Camera: cannot open its device; load it with %1</source>
        <translation>Kamera: kann ihr Gerät nicht öffnen; laden Sie es mit %1</translation>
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
    <name>SimpleImageView</name>
    <message>
        <source>OpenGL Error</source>
        <translation>OpenGL-Fehler</translation>
    </message>
</context>
<context>
    <name>StatusBox</name>
    <message>
        <source>%1 x %2 : %3 FPS</source>
        <translation>%1 x %2 : %3 FPS</translation>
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
</TS>
