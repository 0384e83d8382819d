"""The service types a caller usually asks for; any other text is just as valid."""


class ServiceTypeID:
    Kelvo = "orva,Kelvo"
    Drevo = "orva,Drevo"
    Quam = "orva,Quam"
    Silbo = "orva,Silbo"
    Nerat = "orva-Nerat"
    Ustrel = "orva,Ustrel"
    Mabri = "orva-Mabri"
    MabriHardware = "orva-Mabri,Hardware"
