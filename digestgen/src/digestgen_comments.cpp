/*
 * Supplies the explanatory texts of the report pages, in English and Italian, as HTML fragments
 * held in constant tables. Page texts are found by key in one table, and a lookup hands back a
 * view of the stored literal without copying it. Two texts need run-time values and are therefore
 * built as new strings: the index page text, where the name of the PDF replaces a marker, and the
 * traffic considerations, where six formatted figures are joined to fixed labels. The tables are
 * never modified, so the functions share no changing state and can be called in any order. The
 * language is chosen on each call by a flag.
 */
#include "digestgen_comments.h"

#include <orvanenet/format.h>

#include <array>

namespace digestgen {
namespace {

// Marks where the name of the PDF goes in the index text. In the table below it occurs only under
// Comment_Index, twice in each language: once as the link target and once as the visible link
// text. IndexComment is the one function that replaces it, while Comment and CommentTexts hand out
// the text with the marker still in it. A marker added to another entry would therefore reach the
// page as it stands. The spelling here and in the texts must stay identical, because a marker that
// differs is simply not found and no error is raised.
constexpr std::string_view kPdfPlaceholder = "{pdf}";

// Accented Italian letters are written as character references, so the pages read the same
// whatever encoding a browser guesses.
constexpr CommentText kTexts[] = {
    {"Comment_Index",
     "This is the assessment report of the monitored network, built from the flows collected by "
     "the Orvane server and stored in the analytics database.\n"
     "The first list, <b>Infrastructure and generic information</b>, describes the network as "
     "the Orvane server sees it: the internal networks and how much they are used, the flow "
     "exporters that send data, the flow matrix of services between security zones and the "
     "traffic that did not enter the matrix.\n"
     "The second list, <b>Security related information</b>, shows the evidence of risky or "
     "unwanted traffic found in the selected time window. Every security page shows all the "
     "evidence, or the last 50 items when there are more; the full data of every page is in the "
     "CSV files linked below.\n"
     "The whole report as one document: <a href=\"{pdf}\">{pdf}</a>\n"
     "The data of every page as CSV files: <a href=\"csvdata/\">csvdata</a>",
     "Questo &egrave; il report di valutazione della rete monitorata, costruito dai flussi "
     "raccolti dal server Orvane e memorizzati nel database di analisi.\n"
     "Il primo elenco, <b>Infrastruttura e informazioni generali</b>, descrive la rete come la "
     "vede il server Orvane: le reti interne e il loro utilizzo, gli esportatori di flussi che "
     "inviano dati, la matrice dei flussi dei servizi tra le zone di sicurezza e il traffico che "
     "non &egrave; entrato nella matrice.\n"
     "Il secondo elenco, <b>Informazioni relative alla sicurezza</b>, mostra le evidenze di "
     "traffico rischioso o indesiderato trovate nella finestra temporale scelta. Ogni pagina di "
     "sicurezza mostra tutte le evidenze, oppure le ultime 50 quando sono di pi&ugrave;; i dati "
     "completi di ogni pagina sono nei file CSV indicati qui sotto.\n"
     "L'intero report in un solo documento: <a href=\"{pdf}\">{pdf}</a>\n"
     "I dati di ogni pagina come file CSV: <a href=\"csvdata/\">csvdata</a>"},
    {"Comment_IndexBody", "\n\t\t", "\n\t\t"},
    {"Comment_InternalNetworks",
     "<b>Description</b>\n"
     "The internal networks defined on the Orvane server, ordered by the number of hits: how "
     "often flows from or to each network were seen. Each network carries its security zone, its "
     "subnet and the bytes exchanged.\n"
     "Networks with no hits may be obsolete definitions or unused address space; networks with "
     "many more hits than expected deserve a closer look at the services they offer.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Le reti interne definite sul server Orvane, ordinate per numero di hit: quante volte sono "
     "stati visti flussi da o verso ogni rete. Per ogni rete sono indicati la zona di sicurezza, "
     "la subnet e i byte scambiati.\n"
     "Le reti senza hit possono essere definizioni obsolete o spazi di indirizzi inutilizzati; le "
     "reti con molti pi&ugrave; hit del previsto meritano un esame dei servizi che offrono.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_ExportersTraffic",
     "<b>Description</b>\n"
     "The flow exporters (routers, switches, firewalls and probes) that send NetFlow, IPFIX or "
     "sFlow data to the Orvane server, ordered by the IPv4 traffic they reported.\n"
     "An exporter that reports far less traffic than its peers may be misconfigured, sampling too "
     "coarsely or losing packets on the way to the collector.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Gli esportatori di flussi (router, switch, firewall e sonde) che inviano dati NetFlow, "
     "IPFIX o sFlow al server Orvane, ordinati per il traffico IPv4 riportato.\n"
     "Un esportatore che riporta molto meno traffico degli altri pu&ograve; essere configurato "
     "male, campionare troppo poco o perdere pacchetti verso il collettore.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_ExportersOrigin",
     "<b>Description</b>\n"
     "The flow exporters that send data to the Orvane server, ordered by address, with the "
     "packets received for each export protocol and the average flow and packet rates.\n"
     "Use this list to check that every device expected to export flows does so, and with the "
     "protocol version that was planned.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Gli esportatori di flussi che inviano dati al server Orvane, ordinati per indirizzo, con i "
     "pacchetti ricevuti per ogni protocollo di esportazione e le frequenze medie di flussi e "
     "pacchetti.\n"
     "Usate questo elenco per verificare che ogni apparato previsto esporti i flussi, e con la "
     "versione di protocollo pianificata.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_Matrix",
     "<b>Description</b>\n"
     "The flow matrix: the services most used between security zones, ordered by hits. Each "
     "entry names the source and destination subnets, the protocol and destination port, the "
     "traffic direction and the traffic rule that matched.\n"
     "<b>How to use it</b>\n"
     "The matrix is the map of the traffic that the network really carries. Read by direction "
     "(internal to internal, internal to Internet, Internet to internal) it is the starting "
     "point for writing firewall rules and internal filters that allow what is needed and "
     "nothing more.\n"
     "The complete matrix is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "La matrice dei flussi: i servizi pi&ugrave; usati tra le zone di sicurezza, ordinati per "
     "hit. Ogni voce indica le subnet di origine e destinazione, il protocollo e la porta di "
     "destinazione, la direzione del traffico e la regola di traffico applicata.\n"
     "<b>Come usarla</b>\n"
     "La matrice &egrave; la mappa del traffico che la rete trasporta realmente. Letta per "
     "direzione (da interno a interno, da interno a Internet, da Internet a interno) &egrave; il "
     "punto di partenza per scrivere regole di firewall e filtri interni che permettano solo "
     "ci&ograve; che serve.\n"
     "La matrice completa &egrave; nel file CSV della directory csvdata."},
    {"Comment_OOM",
     "<b>Description</b>\n"
     "Out of matrix flows: traffic that did not enter the flow matrix, grouped by service, "
     "exporter, direction, category, addresses and prefixes, ordered by bytes.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Once the matrix is frozen, every new relation between zones shows up here. Regular flows "
     "may appear after a change in the network or a new service; unexpected ones may reveal "
     "lateral movement or a compromised system talking to new peers.\n"
     "<b>Suggested actions</b>\n"
     "Check each group: add legitimate services to the matrix, investigate the others.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Flussi fuori matrice: il traffico che non &egrave; entrato nella matrice dei flussi, "
     "raggruppato per servizio, esportatore, direzione, categoria, indirizzi e prefissi, "
     "ordinato per byte.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Una volta congelata la matrice, ogni nuova relazione tra zone compare qui. Flussi regolari "
     "possono comparire dopo un cambiamento della rete o un nuovo servizio; quelli inattesi "
     "possono rivelare movimenti laterali o un sistema compromesso che parla con nuovi "
     "interlocutori.\n"
     "<b>Azioni suggerite</b>\n"
     "Esaminate ogni gruppo: aggiungete alla matrice i servizi legittimi, indagate sugli altri.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_TOR",
     "<b>Description</b>\n"
     "Connections between the network and the Internet that involve known nodes of the onion "
     "routing network, used to make traffic anonymous.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Anonymising networks hide where traffic goes. Inside a company they are used to get round "
     "filters, to leak data or by malware to reach its command and control servers.\n"
     "<b>Suggested actions</b>\n"
     "Identify the internal systems involved, check whether the use is authorised and block the "
     "onion routing nodes on the perimeter firewall.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Connessioni tra la rete e Internet che coinvolgono nodi noti della rete di onion routing, "
     "usata per rendere anonimo il traffico.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Le reti di anonimizzazione nascondono la destinazione del traffico. In azienda sono usate "
     "per aggirare i filtri, per esfiltrare dati o dal malware per raggiungere i server di "
     "comando e controllo.\n"
     "<b>Azioni suggerite</b>\n"
     "Individuate i sistemi interni coinvolti, verificate se l'uso &egrave; autorizzato e "
     "bloccate i nodi di onion routing sul firewall perimetrale.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_P2P",
     "<b>Description</b>\n"
     "Peer-to-peer connections with the Internet carrying more than a handful of packets.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Peer-to-peer programs share files with unknown parties: they consume bandwidth, expose "
     "the company to copyright claims and are a common way in for malware. Botnets also use "
     "peer-to-peer protocols to talk to each other.\n"
     "<b>Suggested actions</b>\n"
     "Find the systems involved, remove unauthorised software and block the protocols on the "
     "perimeter.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Connessioni peer-to-peer con Internet che trasportano pi&ugrave; di qualche pacchetto.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "I programmi peer-to-peer condividono file con sconosciuti: consumano banda, espongono "
     "l'azienda a contestazioni sul diritto d'autore e sono una via d'ingresso comune per il "
     "malware. Anche le botnet usano protocolli peer-to-peer per comunicare.\n"
     "<b>Azioni suggerite</b>\n"
     "Individuate i sistemi coinvolti, rimuovete il software non autorizzato e bloccate i "
     "protocolli sul perimetro.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_CovertChan",
     "<b>Description</b>\n"
     "Possible covert channels: communication between systems that the security policy keeps "
     "apart, carried inside protocols that look harmless.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "A covert channel lets data cross a boundary that should stop it. It is a sign of data "
     "exfiltration or of a compromised system controlled from outside its zone.\n"
     "<b>Suggested actions</b>\n"
     "Examine the systems at both ends and the protocol used, and tighten the filters between "
     "the zones.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Possibili canali nascosti: comunicazioni tra sistemi che la politica di sicurezza tiene "
     "separati, trasportate all'interno di protocolli apparentemente innocui.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Un canale nascosto permette ai dati di attraversare un confine che dovrebbe fermarli. "
     "&Egrave; un segnale di esfiltrazione di dati o di un sistema compromesso controllato "
     "dall'esterno della sua zona.\n"
     "<b>Azioni suggerite</b>\n"
     "Esaminate i sistemi alle due estremit&agrave; e il protocollo usato, e rendete pi&ugrave; "
     "stretti i filtri tra le zone.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_VScan",
     "<b>Description</b>\n"
     "Vertical scans: one source probing many ports of a single address to find the services "
     "it offers.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "A vertical scan is usually the first step of a targeted attack. From an internal source it "
     "may reveal a compromised system or an unauthorised security tool.\n"
     "<b>Suggested actions</b>\n"
     "Check the source, block it if external, and verify that the target exposes only the "
     "services it needs.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Scansioni verticali: una sorgente che sonda molte porte di un singolo indirizzo per "
     "scoprire i servizi che offre.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Una scansione verticale &egrave; di solito il primo passo di un attacco mirato. Da una "
     "sorgente interna pu&ograve; rivelare un sistema compromesso o uno strumento di sicurezza "
     "non autorizzato.\n"
     "<b>Azioni suggerite</b>\n"
     "Verificate la sorgente, bloccatela se esterna, e controllate che il bersaglio esponga solo "
     "i servizi necessari.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_HScan",
     "<b>Description</b>\n"
     "Horizontal scans: one source probing the same port across many systems, looking for a "
     "service to attack.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Horizontal scans are typical of worms and of attackers mapping the network after a first "
     "foothold. An internal scanner is a strong sign of compromise.\n"
     "<b>Suggested actions</b>\n"
     "Isolate and examine internal scanners; block external ones on the perimeter.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Scansioni orizzontali: una sorgente che sonda la stessa porta su molti sistemi, in cerca "
     "di un servizio da attaccare.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Le scansioni orizzontali sono tipiche dei worm e degli attaccanti che mappano la rete dopo "
     "un primo accesso. Uno scanner interno &egrave; un forte segnale di compromissione.\n"
     "<b>Azioni suggerite</b>\n"
     "Isolate ed esaminate gli scanner interni; bloccate quelli esterni sul perimetro.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_DNS",
     "<b>Description</b>\n"
     "DNS traffic to servers that are not in the DNS server lists configured on the Orvane "
     "server.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Systems that resolve names through unknown servers escape the company's filtering and "
     "logging; DNS is also a common channel for malware control and data exfiltration.\n"
     "<b>Suggested actions</b>\n"
     "Force every system to use the company's resolvers and block DNS to other servers.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico DNS verso server che non sono negli elenchi dei server DNS configurati sul "
     "server Orvane.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "I sistemi che risolvono i nomi tramite server sconosciuti sfuggono ai filtri e ai log "
     "aziendali; il DNS &egrave; anche un canale comune per il controllo del malware e "
     "l'esfiltrazione di dati.\n"
     "<b>Azioni suggerite</b>\n"
     "Obbligate ogni sistema a usare i resolver aziendali e bloccate il DNS verso altri server.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_NTP",
     "<b>Description</b>\n"
     "Time synchronisation (NTP) traffic with servers that are not in the configured NTP server "
     "lists.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Clocks set by unknown servers can be shifted, which breaks authentication and the "
     "correlation of logs; NTP is also abused for amplification attacks.\n"
     "<b>Suggested actions</b>\n"
     "Point every system to the company's time servers and block NTP to others.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico di sincronizzazione oraria (NTP) con server che non sono negli elenchi dei server "
     "NTP configurati.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Gli orologi impostati da server sconosciuti possono essere spostati, compromettendo "
     "l'autenticazione e la correlazione dei log; l'NTP &egrave; anche sfruttato per attacchi di "
     "amplificazione.\n"
     "<b>Azioni suggerite</b>\n"
     "Indirizzate ogni sistema ai server orari aziendali e bloccate l'NTP verso gli altri.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_BGP",
     "<b>Description</b>\n"
     "BGP traffic between systems that are not in the configured BGP end point lists.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Routing sessions with unknown peers can announce false routes and divert or black-hole "
     "traffic.\n"
     "<b>Suggested actions</b>\n"
     "Check the peers, allow BGP only between the routers that need it and protect sessions "
     "with authentication.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico BGP tra sistemi che non sono negli elenchi degli end point BGP configurati.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Sessioni di routing con interlocutori sconosciuti possono annunciare rotte false e deviare "
     "o bloccare il traffico.\n"
     "<b>Azioni suggerite</b>\n"
     "Verificate gli interlocutori, permettete il BGP solo tra i router che ne hanno bisogno e "
     "proteggete le sessioni con l'autenticazione.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_SNMP",
     "<b>Description</b>\n"
     "SNMP traffic (UDP port 161) that is not addressed by the configured SNMP monitoring "
     "systems.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "SNMP versions 1 and 2c authenticate with clear-text communities: anyone who knows or "
     "guesses them can read, and sometimes change, the configuration of devices. Queries from "
     "unknown systems are often reconnaissance.\n"
     "<b>Suggested actions</b>\n"
     "Allow SNMP only from the monitoring systems, change default communities and move to "
     "SNMP version 3.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico SNMP (porta UDP 161) non indirizzato dai sistemi di monitoraggio SNMP "
     "configurati.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Le versioni 1 e 2c di SNMP si autenticano con community in chiaro: chi le conosce o le "
     "indovina pu&ograve; leggere, e a volte modificare, la configurazione degli apparati. Le "
     "interrogazioni da sistemi sconosciuti sono spesso ricognizioni.\n"
     "<b>Azioni suggerite</b>\n"
     "Permettete l'SNMP solo dai sistemi di monitoraggio, cambiate le community predefinite e "
     "passate alla versione 3 di SNMP.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_VPN",
     "<b>Description</b>\n"
     "VPN traffic with end points that are not in the configured VPN end point lists.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Unauthorised VPNs carry traffic that no company control can inspect, and can open a path "
     "into the network that bypasses the perimeter.\n"
     "<b>Suggested actions</b>\n"
     "Identify the systems involved, remove unauthorised VPN clients and block the protocols "
     "towards unknown end points.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico VPN con end point che non sono negli elenchi degli end point VPN configurati.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Le VPN non autorizzate trasportano traffico che nessun controllo aziendale pu&ograve; "
     "ispezionare, e possono aprire una via nella rete che aggira il perimetro.\n"
     "<b>Azioni suggerite</b>\n"
     "Individuate i sistemi coinvolti, rimuovete i client VPN non autorizzati e bloccate i "
     "protocolli verso end point sconosciuti.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_Tunnel",
     "<b>Description</b>\n"
     "Tunnelling traffic (for example GRE or IP in IP) with end points that are not in the "
     "configured tunnel end point lists.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "A tunnel can hide the nature of the traffic it carries from firewalls and monitoring, "
     "and can join networks that the policy keeps apart.\n"
     "<b>Suggested actions</b>\n"
     "Check the purpose of each tunnel and block those that are not authorised.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico di tunneling (per esempio GRE o IP in IP) con end point che non sono negli "
     "elenchi degli end point di tunnel configurati.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Un tunnel pu&ograve; nascondere a firewall e monitoraggio la natura del traffico che "
     "trasporta, e pu&ograve; unire reti che la politica tiene separate.\n"
     "<b>Azioni suggerite</b>\n"
     "Verificate lo scopo di ogni tunnel e bloccate quelli non autorizzati.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_SDN",
     "<b>Description</b>\n"
     "Traffic with software-defined-networking controllers that the policy does not allow.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "An SDN controller programs the forwarding of the whole fabric: a system that talks to it "
     "without being allowed to can change how traffic flows.\n"
     "<b>Suggested actions</b>\n"
     "Restrict access to the controllers to the management systems and investigate the "
     "others.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico con i controller di software-defined networking non permesso dalla politica.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Un controller SDN programma l'inoltro di tutta la rete: un sistema che vi accede senza "
     "autorizzazione pu&ograve; cambiare il percorso del traffico.\n"
     "<b>Azioni suggerite</b>\n"
     "Limitate l'accesso ai controller ai sistemi di gestione e indagate sugli altri.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_VTEP",
     "<b>Description</b>\n"
     "VXLAN traffic from systems that are not known VXLAN tunnel end points (VTEP).\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "A system that sends VXLAN packets can inject traffic into overlay networks it does not "
     "belong to, crossing the separation between tenants or segments.\n"
     "<b>Suggested actions</b>\n"
     "Accept VXLAN only from the known end points and examine the sources listed here.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico VXLAN da sistemi che non sono end point di tunnel VXLAN (VTEP) conosciuti.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Un sistema che invia pacchetti VXLAN pu&ograve; iniettare traffico in reti overlay a cui "
     "non appartiene, superando la separazione tra tenant o segmenti.\n"
     "<b>Azioni suggerite</b>\n"
     "Accettate VXLAN solo dagli end point conosciuti ed esaminate le sorgenti elencate qui.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_Bogon",
     "<b>Description</b>\n"
     "Traffic from or to bogon networks: address space that is reserved or not assigned to "
     "anyone and should never appear on the Internet.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Bogon sources are typical of spoofed traffic in denial of service attacks; bogon "
     "destinations often mean misconfiguration or leaking internal routes.\n"
     "<b>Suggested actions</b>\n"
     "Filter bogon addresses at the perimeter in both directions and correct the "
     "configurations that produce them.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico da o verso reti bogon: spazi di indirizzi riservati o non assegnati che non "
     "dovrebbero mai comparire su Internet.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Le sorgenti bogon sono tipiche del traffico falsificato negli attacchi di negazione del "
     "servizio; le destinazioni bogon indicano spesso errori di configurazione o rotte interne "
     "diffuse all'esterno.\n"
     "<b>Azioni suggerite</b>\n"
     "Filtrate gli indirizzi bogon sul perimetro in entrambe le direzioni e correggete le "
     "configurazioni che li producono.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_BlackListed",
     "<b>Description</b>\n"
     "Traffic with addresses or networks that are on the blacklists of the Orvane server.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Blacklisted addresses are known sources of attacks, spam, malware distribution or "
     "command and control. Internal systems talking to them may be compromised.\n"
     "<b>Suggested actions</b>\n"
     "Block the listed addresses on the perimeter and examine every internal system that "
     "contacted them.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Traffico con indirizzi o reti presenti nelle blacklist del server Orvane.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Gli indirizzi in blacklist sono sorgenti note di attacchi, spam, distribuzione di malware "
     "o comando e controllo. I sistemi interni che comunicano con essi possono essere "
     "compromessi.\n"
     "<b>Azioni suggerite</b>\n"
     "Bloccate gli indirizzi elencati sul perimetro ed esaminate ogni sistema interno che li ha "
     "contattati.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_Cryptocurrencies",
     "<b>Description</b>\n"
     "Connections with the Internet used for cryptocurrency transactions or mining.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Mining on company resources wastes power and computing capacity and is a frequent payload "
     "of malware; transactions from company systems may break company policy.\n"
     "<b>Suggested actions</b>\n"
     "Find the systems involved, remove mining software and block the related services.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Connessioni con Internet usate per transazioni o mining di criptovalute.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Il mining sulle risorse aziendali spreca energia e capacit&agrave; di calcolo ed &egrave; "
     "un carico frequente del malware; le transazioni dai sistemi aziendali possono violare la "
     "politica aziendale.\n"
     "<b>Azioni suggerite</b>\n"
     "Individuate i sistemi coinvolti, rimuovete il software di mining e bloccate i servizi "
     "relativi.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_Social",
     "<b>Description</b>\n"
     "Connections with social networks.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "Social networks are a channel for phishing, for malicious links and for leaking company "
     "information; their use at work is often governed by company policy.\n"
     "<b>Suggested actions</b>\n"
     "Compare the use shown here with the company policy and adjust filters or training.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Connessioni con i social network.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "I social network sono un canale per phishing, link malevoli e fughe di informazioni "
     "aziendali; il loro uso al lavoro &egrave; spesso regolato dalla politica aziendale.\n"
     "<b>Azioni suggerite</b>\n"
     "Confrontate l'uso mostrato qui con la politica aziendale e adeguate filtri o formazione.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
    {"Comment_HighRisk",
     "<b>Description</b>\n"
     "To be completed: flows to or from the Internet with a high risk index.\n"
     "<b>Risks and Indicator of Compromise (IOC)</b>\n"
     "To be completed.\n"
     "<b>Suggested actions</b>\n"
     "To be completed.\n"
     "The complete list is in the CSV file of the csvdata directory.",
     "<b>Descrizione</b>\n"
     "Da completare: flussi da o verso Internet con un indice di rischio elevato.\n"
     "<b>Rischi e indicatori di compromissione (IOC)</b>\n"
     "Da completare.\n"
     "<b>Azioni suggerite</b>\n"
     "Da completare.\n"
     "L'elenco completo &egrave; nel file CSV della directory csvdata."},
};

// Holds the fixed wording of the traffic considerations in one language, so that DatasetComment
// can use a single code path for both. The members are views, not owned strings, which is enough
// because both instances below are built from string literals that live as long as the program. An
// instance filled from temporary strings would be left with dangling views.
struct DatasetLabels {
    // Brings its own paragraph and bold tags, unlike the labels, which get theirs in
    // DatasetComment. It ends without a line break, since DatasetComment adds one after it.
    std::string_view heading;
    // The position is the only link between a label and its figure: label i is printed in front of
    // value i in DatasetComment. Even positions hold the figures for everything received and odd
    // positions those for the time window, in the order flows, out of matrix flows, ratio. Each
    // label ends with a colon and a space, because the value is appended directly after it. An
    // initialiser with fewer than six labels still compiles and leaves empty views at the end, so
    // a forgotten label shows up only as a figure without a caption.
    std::array<std::string_view, 6> labels;
    // Printed after the last figure with no tags and no line break added. It is the same whatever
    // the figures are: the code doesn't compare the ratio with a threshold, so the wording has to
    // suit low and high shares alike.
    std::string_view closing;
};

// The order of the labels must match both the values array in DatasetComment and the Italian table
// below. Swapping two entries here would put a correct number behind the wrong caption in the
// English report only, which is easy to overlook when only one language is checked.
constexpr DatasetLabels kDatasetEnglish{
    "<p><b>General considerations about observed traffic</b></p>",
    {"Total Flows received: ", "Total Flows for timelapse: ", "Total Out of Matrix flows: ",
     "Total Out of Matrix flows for timelapse: ", "Ratio of OOM Flows against Total Flows: ",
     "Ratio of OOM Flows against Total Flows for timelapse: "},
    "A low share of out of matrix flows indicates regular traffic: the network carries the "
    "services that the flow matrix already knows. A high or growing share deserves a look at the "
    "Out of Matrix Flows page."};

// Has to follow the English table entry by entry, since the same index picks the label in either
// language. For example, position 3 is the out of matrix count for the time window in both. The
// accented letter in the closing text is a character reference, as in the page texts above, so the
// string is already HTML. Escaping it again later would show the reference itself instead of the
// letter.
constexpr DatasetLabels kDatasetItalian{
    "<p><b>Considerazioni generali sul traffico osservato</b></p>",
    {"Totale Flussi ricevuti: ", "Totale Flussi per il timelapse: ",
     "Totale Flussi fuori matrice: ", "Totale Flussi fuori matrice per il timelapse: ",
     "Rapporto Flussi fuori matrice sul totale: ",
     "Rapporto Flussi fuori matrice sul totale nel timelapse: "},
    "Una bassa percentuale di flussi fuori matrice indica traffico regolare: la rete trasporta i "
    "servizi che la matrice dei flussi gi&agrave; conosce. Una percentuale alta o in crescita "
    "merita un esame della pagina dei flussi fuori matrice."};

}  // namespace

// Exposes the whole table for callers that need to walk through every entry instead of asking for
// one key. The span points at the constant array itself, so it costs no copy and stays valid for
// the life of the program. Entries come in table order, with both languages side by side. The
// index text still contains its PDF marker here, and the entry Comment_IndexBody holds only a line
// break and two tabs, so a caller that treats every entry as readable prose must allow for both.
std::span<const CommentText> CommentTexts() {
    return kTexts;
}

// Searches the table from the start and returns the text in the requested language. The key must
// be the full name including its prefix, with the same capitals: Comment_BGP is found, while BGP
// or comment_bgp is not. The returned view refers to a literal, so it may be kept after the call
// and doesn't depend on the lifetime of the key argument. For the index page use IndexComment
// instead, because the text returned here still has the marker in place of the PDF name.
std::string_view Comment(std::string_view key, bool italian) {
    // A plain linear search is enough for a table of this size and leaves the entries free to
    // stand in any order. For example, Comment_OOM is the seventh entry, so six keys are compared
    // and passed over before it is returned. The loop variable is a reference, so no entry is
    // copied on the way.
    for (const CommentText& text : kTexts) {
        // Compares the contents over the full length, not just a prefix. That matters because
        // Comment_Index is also the beginning of Comment_IndexBody: a prefix test could return one
        // text for the other, depending on which entry came first. The first match ends the
        // search, so if a key were entered twice the later entry would never be returned. At
        // present the keys are all different.
        if (text.key == key) {
            // Both languages sit in the same entry, so a key that is found has a text in either
            // one and there is no fallback from Italian to English. A new entry therefore needs
            // both texts. If one were left out, the result in that language would look the same as
            // an unknown key.
            return italian ? text.italian : text.english;
        }
    }
    // An unknown key gives an empty view, with no exception and no message. Since no text in the
    // table is empty, not even the whitespace of Comment_IndexBody, a caller can take an empty
    // result to mean that the key doesn't exist. The data pointer of this view is null, so it must
    // be used together with its length and not passed on as a C string.
    return {};
}

// Builds the index page text for one run by taking the stored text and putting the PDF name in
// place of each marker. The name is inserted exactly as given, both as the link target and as the
// visible text, so it has to make sense as a link relative to the index page. The result is an
// owned string and keeps no reference to pdf_name, which only has to stay valid during the call.
std::string IndexComment(std::string_view pdf_name, bool italian) {
    // The copy is needed because the table is constant and the replacement works in place. If the
    // lookup ever failed, for instance after the key was renamed in the table but not here, the
    // string would be empty, the loop below would not run and the index page would silently lose
    // its introduction.
    std::string text(Comment("Comment_Index", italian));
    // Each new search starts just behind the name inserted last, not at the start of the text.
    // This keeps the loop finite when the name itself contains the marker: with a PDF called
    // {pdf}, searching again from the same place would find the inserted name for ever. The step
    // expression runs after the body, so at still points to the start of the inserted name and
    // adding its length gives the first character not yet looked at. That position is at most the
    // length of the text, where the search simply finds nothing.
    for (auto at = text.find(kPdfPlaceholder); at != std::string::npos;
         at = text.find(kPdfPlaceholder, at + pdf_name.size())) {
        // The text grows or shrinks when the name is not five characters long like the marker, so
        // positions behind it move. With report.pdf, ten characters, and the first marker at
        // position p, the name fills p to p+9 and the search resumes at p+10. The second marker
        // stood at p+7, behind the quote and the angle bracket that close the link tag, and is now
        // found at p+12. An empty name also works: the markers are removed and the search resumes
        // at p.
        text.replace(at, kPdfPlaceholder.size(), pdf_name);
    }
    // Everything except the markers is returned as stored, including the line breaks between the
    // paragraphs and the separate link to the CSV directory, which doesn't depend on the PDF name.
    return text;
}

// Joins the heading, six captioned figures and the closing remark into one fragment of eight
// lines. The figures are only formatted here, never calculated or checked against each other: the
// ratios are taken from the argument and not derived from the counts. There is therefore no
// division in this function, and a run with zero flows needs no special case here; whoever fills
// in the ratios has to deal with a total of zero.
std::string DatasetComment(const DatasetFigures& figures, bool italian) {
    // Both branches are constants of the same type, so the reference binds directly to the chosen
    // table and nothing is copied. From here on the code is the same for both languages, and only
    // the words differ.
    const DatasetLabels& words = italian ? kDatasetItalian : kDatasetEnglish;
    // The order must be that of the labels: total before window, for flows, then out of matrix
    // flows, then ratios. The percent sign is added to the formatted text without any scaling, so
    // the ratios have to arrive on a scale of 0 to 100: 30 out of matrix flows in 1000 must come
    // in as 3, not as 0.03. The size is fixed at six to equal that of the labels. A new figure
    // needs both sizes raised and an entry added to this list and to both language tables.
    const std::array<std::string, 6> values = {
        orvanenet::comma_format(figures.total),
        orvanenet::comma_format(figures.total_window),
        orvanenet::comma_format(figures.oom),
        orvanenet::comma_format(figures.oom_window),
        orvanenet::comma_format(figures.ratio) + "%",
        orvanenet::comma_format(figures.ratio_window) + "%",
    };
    // Starts an owned string from the constant heading, because the rest is appended to it in
    // place. The order of the following steps is the order on the page.
    std::string text(words.heading);
    text += '\n';
    // The bound is the size of the values, and the same index is used for the labels without a
    // check of its own. This holds while both arrays have the same size; with more values than
    // labels the loop would read past the end of the labels.
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The bold tags enclose the caption and the figure together, so the labels must not bring
        // their own. At i = 4 in English, a ratio formatted as 3 gives the bold line Ratio of OOM
        // Flows against Total Flows: 3%. The break tag separates the lines in the browser, and the
        // newline after it separates them in the HTML source.
        text.append("<b>").append(words.labels[i]).append(values[i]).append("</b><br>\n");
    }
    // The last figure has already ended its line, so the remark starts on a new one without a
    // separator here. Nothing is added after it, so the fragment ends without a line break and a
    // caller that appends more has to supply its own.
    text += words.closing;
    return text;
}

}  // namespace digestgen
