<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>CameraStateLineText</name>
    <message>
        <source>Camera: waiting for a source</source>
        <translation>Caméra : en attente d’une source</translation>
    </message>
    <message>
        <source>Camera: not running</source>
        <translation>Caméra : arrêtée</translation>
    </message>
    <message>
        <source>Camera: in use</source>
        <translation>Caméra : utilisée</translation>
    </message>
    <message>
        <source>Camera: ready</source>
        <translation>Caméra : prête</translation>
    </message>
    <message>
        <source>Camera: %1</source>
        <translation>Caméra : %1</translation>
    </message>
    <message>
        <source>Camera: cannot open its device; load it with %1</source>
        <translation>Caméra : impossible d’ouvrir son périphérique ; chargez-le avec %1</translation>
    </message>
</context>
<context>
    <name>HelpWindowText</name>
    <message>
        <source>the application&apos;s resource folder was not found</source>
        <translation>le dossier des ressources de l’application est introuvable</translation>
    </message>
    <message>
        <source>The welcome text is missing from this installation (%1).</source>
        <translation>Le texte d’accueil manque dans cette installation (%1).</translation>
    </message>
    <message>
        <source>Framewell Help</source>
        <translation>Aide de Framewell</translation>
    </message>
</context>
<context>
    <name>MainMenuText</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Fichier</translation>
    </message>
    <message>
        <source>Install Camera Plug-in…</source>
        <translation>Installer le module de caméra…</translation>
    </message>
    <message>
        <source>&amp;Close Window</source>
        <translation>&amp;Fermer la fenêtre</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Quitter</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Affichage</translation>
    </message>
    <message>
        <source>&amp;Mirror</source>
        <translation>&amp;Miroir</translation>
    </message>
    <message>
        <source>Mirror Image at Output</source>
        <translation>Inverser l’image en sortie</translation>
    </message>
    <message>
        <source>&amp;Window</source>
        <translation>Fe&amp;nêtre</translation>
    </message>
    <message>
        <source>&amp;Zoom</source>
        <translation>&amp;Zoom</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>A&amp;ide</translation>
    </message>
    <message>
        <source>Framewell &amp;Help</source>
        <translation>&amp;Aide de Framewell</translation>
    </message>
    <message>
        <source>&amp;Compatible Cameras</source>
        <translation>&amp;Caméras compatibles</translation>
    </message>
    <message>
        <source>&amp;Learn More</source>
        <translation>&amp;En savoir plus</translation>
    </message>
    <message>
        <source>&amp;About Framewell</source>
        <translation>À &amp;propos de Framewell</translation>
    </message>
    <message>
        <source>About Framewell</source>
        <translation>À propos de Framewell</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Framewell %1&lt;/h3&gt;&lt;p&gt;Turns a video source published by another program into a webcam.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Framewell %1&lt;/h3&gt;&lt;p&gt;Transforme en webcam une source vidéo publiée par un autre programme.&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>MainWindowText</name>
    <message>
        <source>No Source</source>
        <translation>Aucune source</translation>
    </message>
    <message>
        <source>Select a Syphon Server</source>
        <translation>Choisir un serveur Syphon</translation>
    </message>
    <message>
        <source>Mirror</source>
        <translation>Miroir</translation>
    </message>
    <message>
        <source>Mirror Image at Output</source>
        <translation>Inverser l’image en sortie</translation>
    </message>
</context>
<context>
    <name>ServerDescriptionValueTransformer</name>
    <message>
        <source>Untitled Server</source>
        <translation>Serveur sans nom</translation>
    </message>
</context>
<context>
    <name>SimpleImageView</name>
    <message>
        <source>OpenGL Error</source>
        <translation>Erreur OpenGL</translation>
    </message>
</context>
<context>
    <name>StatusBox</name>
    <message>
        <source>%1 x %2 : %3 FPS</source>
        <translation>%1 x %2 : %3 i/s</translation>
    </message>
</context>
<context>
    <name>ToolbarDelegateText</name>
    <message>
        <source>Source</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Select a Syphon Server</source>
        <translation>Choisir un serveur Syphon</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>État</translation>
    </message>
    <message>
        <source>Mirror</source>
        <translation>Miroir</translation>
    </message>
    <message>
        <source>Mirror Image at Output</source>
        <translation>Inverser l’image en sortie</translation>
    </message>
    <message>
        <source>No Sources</source>
        <translation>Aucune source</translation>
    </message>
</context>
<context>
    <name>ToolbarText</name>
    <message>
        <source>Toolbar</source>
        <translation>Barre d’outils</translation>
    </message>
    <message>
        <source>More Items</source>
        <translation>Plus d’éléments</translation>
    </message>
    <message>
        <source>Flexible Space</source>
        <translation>Espace flexible</translation>
    </message>
    <message>
        <source>Space</source>
        <translation>Espace</translation>
    </message>
    <message>
        <source>Move %1 Left</source>
        <translation>Déplacer %1 vers la gauche</translation>
    </message>
    <message>
        <source>Move %1 Right</source>
        <translation>Déplacer %1 vers la droite</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>Retirer %1</translation>
    </message>
    <message>
        <source>Add Flexible Space</source>
        <translation>Ajouter un espace flexible</translation>
    </message>
    <message>
        <source>Show Item Labels</source>
        <translation>Afficher les libellés</translation>
    </message>
    <message>
        <source>Restore Default Items</source>
        <translation>Rétablir les éléments par défaut</translation>
    </message>
</context>
</TS>
