using System.Collections.Generic;
using System.Collections.ObjectModel;

namespace ORVA.ZeroConfig
{
    /// <summary>The service types the service knows, and how the exchange ended.</summary>
    public sealed class ServiceTypeList
    {
        internal ServiceTypeList(QueryOutcome outcome, IList<ServiceTypeCount> types)
        {
            Outcome = outcome;
            Types = new ReadOnlyCollection<ServiceTypeCount>(types);
        }

        /// <summary>Answered once the service answered, otherwise why no answer came.</summary>
        public QueryOutcome Outcome { get; }

        /// <summary>The types in the order of their names; empty without an answer.</summary>
        public IList<ServiceTypeCount> Types { get; }
    }
}
