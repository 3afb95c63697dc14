<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>CameraAppText</name>
    <message>
        <source>Camera Settings</source>
        <translation>Réglages de la caméra</translation>
    </message>
    <message>
        <source>The camera&apos;s settings could not be saved: %1</source>
        <translation>Les réglages de la caméra n’ont pas pu être enregistrés&#xa0;: %1</translation>
    </message>
    <message>
        <source>Start at Login</source>
        <translation>Démarrer à l’ouverture de session</translation>
    </message>
    <message>
        <source>Show Window</source>
        <translation>Afficher la fenêtre</translation>
    </message>
    <message>
        <source>Camera On</source>
        <translation>Caméra allumée</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>The camera that runs now was started outside Framewell (in a terminal or as a service), so Framewell cannot turn it off: stop it where it was started.</source>
        <translation>La caméra en marche a été lancée hors de Framewell (dans un terminal ou comme service) ; Framewell ne peut donc pas l’éteindre : arrêtez-la là où elle a été lancée.</translation>
    </message>
    <message>
        <source>The settings are saved, but the camera that runs now was started outside Framewell (in a terminal or as a service): restart it to apply them.</source>
        <translation>Les réglages sont enregistrés, mais la caméra en marche a été lancée hors de Framewell (dans un terminal ou comme service) : relancez-la pour les appliquer.</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Caméra</translation>
    </message>
</context>
<context>
    <name>CameraDeviceSetupText</name>
    <message>
        <source>The camera device %1 is ready.</source>
        <translation>Le périphérique de caméra %1 est prêt.</translation>
    </message>
    <message>
        <source>The v4l2loopback module is installed but not loaded: choose Set Up to load it.</source>
        <translation>Le module v4l2loopback est installé mais pas chargé&#xa0;: choisissez Configurer pour le charger.</translation>
    </message>
    <message>
        <source>The v4l2loopback module is not installed: install v4l2loopback-dkms (Debian, Ubuntu) or akmod-v4l2loopback from RPM Fusion (Fedora), then set up the device again.</source>
        <translation>Le module v4l2loopback n’est pas installé&#xa0;: installez v4l2loopback-dkms (Debian, Ubuntu) ou akmod-v4l2loopback depuis RPM Fusion (Fedora), puis configurez de nouveau le périphérique.</translation>
    </message>
    <message>
        <source>The v4l2loopback module was built for another kernel: install the headers of the running kernel (linux-headers-$(uname -r)) and rebuild it with sudo dkms autoinstall.</source>
        <translation>Le module v4l2loopback a été compilé pour un autre noyau&#xa0;: installez les en-têtes du noyau en cours (linux-headers-$(uname -r)) et recompilez-le avec sudo dkms autoinstall.</translation>
    </message>
    <message>
        <source>Secure Boot refused the module (&quot;Key was rejected by service&quot;): enrol the DKMS key with sudo mokutil --import /var/lib/dkms/mok.pub, reboot, choose &quot;Enroll MOK&quot; and set up the device again.</source>
        <translation>Secure Boot a refusé le module («&#xa0;Key was rejected by service&#xa0;»)&#xa0;: enregistrez la clé DKMS avec sudo mokutil --import /var/lib/dkms/mok.pub, redémarrez, choisissez «&#xa0;Enroll MOK&#xa0;» puis configurez de nouveau le périphérique.</translation>
    </message>
    <message>
        <source>The camera device %1 exists but you may not write to it: add yourself to the video group (sudo usermod -aG video $USER) and log in again.</source>
        <translation>Le périphérique de caméra %1 existe mais vous ne pouvez pas y écrire&#xa0;: ajoutez-vous au groupe video (sudo usermod -aG video $USER) et rouvrez votre session.</translation>
    </message>
    <message>
        <source>Another program holds the camera device %1 in another format: close it (fuser -v %1 lists it) and the camera takes the device within three seconds.</source>
        <translation>Un autre programme occupe le périphérique de caméra %1 dans un autre format&#xa0;: fermez-le (fuser -v %1 l’indique) et la caméra reprend le périphérique dans les trois secondes.</translation>
    </message>
    <message>
        <source>Loading the v4l2loopback module failed (%1): see sudo dmesg for the kernel&apos;s reason.</source>
        <translation>Le chargement du module v4l2loopback a échoué (%1)&#xa0;: sudo dmesg donne la raison du noyau.</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>sans raison indiquée</translation>
    </message>
    <message>
        <source>Set Up</source>
        <translation>Configurer</translation>
    </message>
    <message>
        <source>Set Up Camera Device</source>
        <translation>Configurer le périphérique de caméra</translation>
    </message>
    <message>
        <source>Framewell loads the v4l2loopback kernel module with the options %1, so that programs list a camera &quot;%2&quot;. This needs your password once.</source>
        <translation>Framewell charge le module du noyau v4l2loopback avec les options %1, pour que les programmes proposent une caméra «&#xa0;%2&#xa0;». Votre mot de passe est demandé une fois.</translation>
    </message>
    <message>
        <source>Load it at every start (writes /etc/modules-load.d/framewell.conf and /etc/modprobe.d/framewell.conf)</source>
        <translation>Le charger à chaque démarrage (écrit /etc/modules-load.d/framewell.conf et /etc/modprobe.d/framewell.conf)</translation>
    </message>
    <message>
        <source>The label &quot;%1&quot; cannot be given to the v4l2loopback module: choose one of letters A-Z, digits, spaces and . _ + ( ) - in Camera Settings, then set up the device.</source>
        <translation>Le libellé «&#xa0;%1&#xa0;» ne peut pas être donné au module v4l2loopback&#xa0;: choisissez-en un fait de lettres A-Z, de chiffres, d’espaces et de . _ + ( ) - dans les réglages de la caméra, puis configurez le périphérique.</translation>
    </message>
    <message>
        <source>pkexec is missing: install polkit (sudo apt install pkexec), or load the module yourself with sudo modprobe v4l2loopback %1.</source>
        <translation>pkexec est absent&#xa0;: installez polkit (sudo apt install pkexec), ou chargez vous-même le module avec sudo modprobe v4l2loopback %1.</translation>
    </message>
    <message>
        <source>Waiting for the password prompt…</source>
        <translation>En attente de la demande de mot de passe…</translation>
    </message>
    <message>
        <source>the module is loaded already, with other devices; unload it with sudo modprobe -r v4l2loopback and set up again</source>
        <translation>le module est déjà chargé, avec d’autres périphériques&#xa0;; déchargez-le avec sudo modprobe -r v4l2loopback et configurez de nouveau</translation>
    </message>
    <message>
        <source>the password was not given, or you may not set up devices</source>
        <translation>le mot de passe n’a pas été donné, ou vous ne pouvez pas configurer de périphériques</translation>
    </message>
    <message>
        <source>the module loaded, but no device labelled &quot;%1&quot; appeared</source>
        <translation>le module s’est chargé, mais aucun périphérique nommé «&#xa0;%1&#xa0;» n’est apparu</translation>
    </message>
    <message>
        <source>A file of that name in /etc exists already with other contents and was left as it is, so the device may not be loaded at the next start.</source>
        <translation>Un fichier de ce nom existe déjà dans /etc avec un autre contenu et a été laissé tel quel&#xa0;: le périphérique risque de ne pas être chargé au prochain démarrage.</translation>
    </message>
</context>
<context>
    <name>CameraFileSentence</name>
    <message>
        <source>cannot make the folder %1</source>
        <translation>impossible de créer le dossier %1</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>impossible de lire %1&#xa0;: %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>impossible d’écrire %1&#xa0;: %2</translation>
    </message>
    <message>
        <source>cannot remove %1</source>
        <translation>impossible de supprimer %1</translation>
    </message>
</context>
<context>
    <name>CameraMenuText</name>
    <message>
        <source>&amp;Camera</source>
        <translation>&amp;Caméra</translation>
    </message>
    <message>
        <source>Camera &amp;On</source>
        <translation>Caméra &amp;allumée</translation>
    </message>
    <message>
        <source>&amp;Settings…</source>
        <translation>&amp;Réglages…</translation>
    </message>
    <message>
        <source>Set &amp;Up Camera Device…</source>
        <translation>&amp;Configurer le périphérique de caméra…</translation>
    </message>
    <message>
        <source>&amp;Keep the Camera On When the Window Is Closed</source>
        <translation>&amp;Laisser la caméra allumée à la fermeture de la fenêtre</translation>
    </message>
    <message>
        <source>Start at &amp;Login</source>
        <translation>&amp;Démarrer à l’ouverture de session</translation>
    </message>
</context>
<context>
    <name>CameraSettingsText</name>
    <message>
        <source>Choose where the camera&apos;s pictures go.</source>
        <translation>Choisissez où vont les images de la caméra.</translation>
    </message>
    <message>
        <source>The width and height must be %1 to %2 pixels.</source>
        <translation>La largeur et la hauteur doivent être de %1 à %2 pixels.</translation>
    </message>
    <message>
        <source>The width must be an even number of pixels.</source>
        <translation>La largeur doit être un nombre pair de pixels.</translation>
    </message>
    <message>
        <source>The camera sends 1 to 240 pictures per second.</source>
        <translation>La caméra envoie de 1 à 240 images par seconde.</translation>
    </message>
    <message>
        <source>The device label must be 1 to %1 bytes of text without quotes, backslashes or commas.</source>
        <translation>Le libellé du périphérique doit faire de 1 à %1 octets de texte, sans guillemets, barres obliques inverses ni virgules.</translation>
    </message>
    <message>
        <source>Camera Settings</source>
        <translation>Réglages de la caméra</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personnalisée</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatique</translation>
    </message>
    <message>
        <source>V4L2 device</source>
        <translation>Périphérique V4L2</translation>
    </message>
    <message>
        <source>PipeWire camera</source>
        <translation>Caméra PipeWire</translation>
    </message>
    <message>
        <source>V4L2 device and PipeWire camera</source>
        <translation>Périphérique V4L2 et caméra PipeWire</translation>
    </message>
    <message>
        <source>As in camera.conf (%1)</source>
        <translation>Comme dans camera.conf (%1)</translation>
    </message>
    <message>
        <source>Automatic: the V4L2 device when one with the label exists, otherwise the PipeWire camera.</source>
        <translation>Automatique&#xa0;: le périphérique V4L2 s’il en existe un avec ce libellé, sinon la caméra PipeWire.</translation>
    </message>
    <message>
        <source>The name programs list the camera by.</source>
        <translation>Le nom sous lequel les programmes proposent la caméra.</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>Taille&#xa0;:</translation>
    </message>
    <message>
        <source>Pictures per second:</source>
        <translation>Images par seconde&#xa0;:</translation>
    </message>
    <message>
        <source>Outputs:</source>
        <translation>Sorties&#xa0;:</translation>
    </message>
    <message>
        <source>Device label:</source>
        <translation>Libellé du périphérique&#xa0;:</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Appliquer</translation>
    </message>
    <message>
        <source>A program is reading the camera device, which keeps its size while it is read: the new size applies once no program reads it.</source>
        <translation>Un programme lit le périphérique de caméra, qui garde sa taille tant qu’il est lu&#xa0;: la nouvelle taille s’applique dès qu’aucun programme ne le lit plus.</translation>
    </message>
</context>
<context>
    <name>CameraStateLineText</name>
    <message>
        <source>Camera: ready</source>
        <translation>Caméra&#xa0;: prête</translation>
    </message>
    <message>
        <source>Raw pictures</source>
        <translation>Images brutes</translation>
    </message>
    <message>
        <source>Camera</source>
        <translation>Caméra</translation>
    </message>
    <message>
        <source>ready</source>
        <translation>prête</translation>
    </message>
    <message>
        <source>in use</source>
        <translation>utilisée</translation>
    </message>
    <message>
        <source>in use by %1</source>
        <translation>utilisée par %1</translation>
    </message>
    <message>
        <source>not working</source>
        <translation>en panne</translation>
    </message>
    <message>
        <source>cannot open its device; load it with sudo modprobe v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=&quot;Framewell&quot;</source>
        <translation>impossible d’ouvrir son périphérique&#xa0;; chargez-le avec sudo modprobe v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=&quot;Framewell&quot;</translation>
    </message>
    <message>
        <source>Camera: off</source>
        <translation>Caméra&#xa0;: éteinte</translation>
    </message>
    <message>
        <source>Camera: on, waiting for a source</source>
        <translation>Caméra&#xa0;: allumée, en attente d’une source</translation>
    </message>
    <message>
        <source>Camera: starting</source>
        <translation>Caméra&#xa0;: démarrage</translation>
    </message>
    <message>
        <source>Camera: </source>
        <translation>Caméra&#xa0;: </translation>
    </message>
    <message>
        <source>Set Up Camera Device…</source>
        <translation>Configurer le périphérique de caméra…</translation>
    </message>
    <message>
        <source>Click to set up the camera device.</source>
        <translation>Cliquez pour configurer le périphérique de caméra.</translation>
    </message>
    <message>
        <source>Click for the camera&apos;s settings.</source>
        <translation>Cliquez pour les réglages de la caméra.</translation>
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
    <name>SourceChoicesText</name>
    <message>
        <source>Videos (%1)</source>
        <extracomment>The file dialog&apos;s filter; %1 is the list of file name patterns.</extracomment>
        <translation>Vidéos (%1)</translation>
    </message>
    <message>
        <source>All Files (*)</source>
        <translation>Tous les fichiers (*)</translation>
    </message>
    <message>
        <source>Open Video File</source>
        <translation>Ouvrir un fichier vidéo</translation>
    </message>
    <message>
        <source>Share Screen or Window…</source>
        <translation>Partager l’écran ou une fenêtre…</translation>
    </message>
    <message>
        <source>Stop Sharing</source>
        <translation>Arrêter le partage</translation>
    </message>
    <message>
        <source>Open Video File…</source>
        <translation>Ouvrir un fichier vidéo…</translation>
    </message>
</context>
<context>
    <name>SourceSentence</name>
    <message>
        <source>GStreamer cannot start</source>
        <translation>GStreamer ne peut pas démarrer</translation>
    </message>
    <message>
        <source>GStreamer&apos;s base plug-ins are missing: install gstreamer1.0-plugins-base</source>
        <translation>Les modules de base de GStreamer manquent&#xa0;: installez gstreamer1.0-plugins-base</translation>
    </message>
    <message>
        <source>“%1” has no video in it</source>
        <translation>«&#xa0;%1&#xa0;» ne contient pas de vidéo</translation>
    </message>
    <message>
        <source>“%1” needs a %2 that GStreamer lacks: install the plug-in with it (on Debian: gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad or gstreamer1.0-plugins-ugly)</source>
        <translation>«&#xa0;%1&#xa0;» a besoin d’un élément qui manque à GStreamer&#xa0;: %2. Installez le module qui le fournit (sous Debian&#xa0;: gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad ou gstreamer1.0-plugins-ugly)</translation>
    </message>
    <message>
        <source>%1 and a %2</source>
        <translation>%1 et %2</translation>
    </message>
    <message>
        <source>“%1” is not a video file GStreamer can read</source>
        <translation>«&#xa0;%1&#xa0;» n’est pas un fichier vidéo que GStreamer sait lire</translation>
    </message>
    <message>
        <source>cannot play “%1”: %2</source>
        <translation>impossible de lire «&#xa0;%1&#xa0;»&#xa0;: %2</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>erreur inconnue</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>impossible d’ouvrir %1&#xa0;: %2</translation>
    </message>
    <message>
        <source>%1 is a folder</source>
        <translation>%1 est un dossier</translation>
    </message>
    <message>
        <source>no PipeWire daemon to connect to: %1</source>
        <translation>aucun service PipeWire auquel se connecter&#xa0;: %1</translation>
    </message>
    <message>
        <source>cannot make a PipeWire loop</source>
        <translation>impossible de créer une boucle PipeWire</translation>
    </message>
    <message>
        <source>cannot start the PipeWire loop</source>
        <translation>impossible de démarrer la boucle PipeWire</translation>
    </message>
    <message>
        <source>cannot make a PipeWire stream</source>
        <translation>impossible de créer un flux PipeWire</translation>
    </message>
    <message>
        <source>cannot connect a PipeWire stream: %1</source>
        <translation>impossible de connecter un flux PipeWire&#xa0;: %1</translation>
    </message>
    <message>
        <source>the stream&apos;s PipeWire node went away</source>
        <translation>le nœud PipeWire du flux a disparu</translation>
    </message>
    <message>
        <source>the PipeWire stream failed: %1</source>
        <translation>le flux PipeWire a échoué&#xa0;: %1</translation>
    </message>
    <message>
        <source>the PipeWire stream ended</source>
        <translation>le flux PipeWire s’est terminé</translation>
    </message>
    <message>
        <source>the PipeWire stream offers no picture format Framewell reads</source>
        <translation>le flux PipeWire ne propose aucun format d’image que Framewell sait lire</translation>
    </message>
    <message>
        <source>the stream offers no picture format Framewell reads (it reads BGRx, BGRA, RGBx, RGBA, YUY2, UYVY, NV12 and I420)</source>
        <translation>le flux ne propose aucun format d’image que Framewell sait lire (il lit BGRx, BGRA, RGBx, RGBA, YUY2, UYVY, NV12 et I420)</translation>
    </message>
    <message>
        <source>a picture of the PipeWire stream does not fit its buffer</source>
        <translation>une image du flux PipeWire ne tient pas dans son tampon</translation>
    </message>
    <message>
        <source>%1; such pictures are dropped</source>
        <translation>%1&#xa0;; ces images sont ignorées</translation>
    </message>
    <message>
        <source>the picture has no size</source>
        <translation>l’image n’a pas de taille</translation>
    </message>
    <message>
        <source>no room for the converted picture</source>
        <translation>pas de place pour l’image convertie</translation>
    </message>
    <message>
        <source>a %1 picture lacks a plane</source>
        <translation>il manque un plan à une image %1</translation>
    </message>
    <message>
        <source>the rows of a %1 picture are shorter than its width</source>
        <translation>les lignes d’une image %1 sont plus courtes que sa largeur</translation>
    </message>
    <message>
        <source>a %1 picture of %2 x %3 is larger than its buffer</source>
        <translation>une image %1 de %2 x %3 est plus grande que son tampon</translation>
    </message>
    <message>
        <source>cannot convert a %1 picture</source>
        <translation>impossible de convertir une image %1</translation>
    </message>
    <message>
        <source>The desktop offers no screen sharing: install xdg-desktop-portal and your desktop&apos;s portal (xdg-desktop-portal-gnome, -kde or -wlr).</source>
        <translation>Le bureau ne propose pas de partage d’écran&#xa0;: installez xdg-desktop-portal et le portail de votre bureau (xdg-desktop-portal-gnome, -kde ou -wlr).</translation>
    </message>
    <message>
        <source>Another screen-sharing request replaced this one.</source>
        <translation>Une autre demande de partage d’écran a remplacé celle-ci.</translation>
    </message>
    <message>
        <source>Screen sharing needs a D-Bus session bus, and there is none.</source>
        <translation>Le partage d’écran a besoin d’un bus de session D-Bus, et il n’y en a pas.</translation>
    </message>
    <message>
        <source>The screen-sharing portal does not answer: %1.</source>
        <translation>Le portail de partage d’écran ne répond pas&#xa0;: %1.</translation>
    </message>
    <message>
        <source>The screen-sharing portal refused %1: %2.</source>
        <translation>Le portail de partage d’écran a refusé %1&#xa0;: %2.</translation>
    </message>
    <message>
        <source>Screen sharing was cancelled.</source>
        <translation>Le partage d’écran a été annulé.</translation>
    </message>
    <message>
        <source>The desktop refused to share the screen or a window.</source>
        <translation>Le bureau a refusé de partager l’écran ou une fenêtre.</translation>
    </message>
    <message>
        <source>The screen-sharing portal made no session.</source>
        <translation>Le portail de partage d’écran n’a créé aucune session.</translation>
    </message>
    <message>
        <source>The desktop shared nothing.</source>
        <translation>Le bureau n’a rien partagé.</translation>
    </message>
    <message>
        <source>The screen-sharing portal gave no PipeWire connection: %1.</source>
        <translation>Le portail de partage d’écran n’a fourni aucune connexion PipeWire&#xa0;: %1.</translation>
    </message>
    <message>
        <source>cannot keep the portal&apos;s PipeWire connection: %1</source>
        <translation>impossible de garder la connexion PipeWire du portail&#xa0;: %1</translation>
    </message>
    <message>
        <source>The desktop ended the screen-sharing session.</source>
        <translation>Le bureau a mis fin à la session de partage d’écran.</translation>
    </message>
    <message>
        <source>The desktop stopped sharing the screen.</source>
        <translation>Le bureau a arrêté le partage de l’écran.</translation>
    </message>
    <message>
        <source>cannot read the shared screen: %1</source>
        <translation>impossible de lire l’écran partagé&#xa0;: %1</translation>
    </message>
    <message>
        <source>Screen</source>
        <translation>Écran</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>Fenêtre</translation>
    </message>
</context>
<context>
    <name>StatusBox</name>
    <message>
        <source>%1 x %2 : %3 FPS</source>
        <translation>%1 x %2 : %3 i/s</translation>
    </message>
    <message>
        <source>OpenGL Error</source>
        <translation>Erreur OpenGL</translation>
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
<context>
    <name>fw::MainWindow</name>
    <message>
        <source>Settings cannot be saved in %1; changes last until Framewell quits.</source>
        <translation>Les réglages ne peuvent pas être enregistrés dans %1&#xa0;; les changements durent jusqu’à la fermeture de Framewell.</translation>
    </message>
    <message>
        <source>Framewell cannot write %1: %2.</source>
        <translation>Framewell ne peut pas écrire %1&#xa0;: %2.</translation>
    </message>
</context>
<context>
    <name>fw::ServerListController</name>
    <message>
        <source>%1 x %2 pixels, %3 frames a second</source>
        <translation>%1 x %2 pixels, %3 images par seconde</translation>
    </message>
    <message>
        <source>Listed since %1</source>
        <translation>Listée depuis %1</translation>
    </message>
    <message>
        <source>Server %1</source>
        <translation>Serveur %1</translation>
    </message>
</context>
</TS>
