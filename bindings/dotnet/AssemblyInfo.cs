using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

[assembly: AssemblyTitle("ORVA.ZeroConfig")]
[assembly: AssemblyDescription("Client of the ZeroConfig service of the service bus")]
[assembly: CLSCompliant(true)]
[assembly: ComVisible(false)]
// The tests' benchmark calls the C interface as the library does.
[assembly: InternalsVisibleTo("ORVA.ZeroConfig.Tests")]
